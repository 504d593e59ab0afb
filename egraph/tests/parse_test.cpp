// Parsers of the rule language: expressions, facts, actions, schedules, commands, and the
// program text of commands read back.
#include <gtest/gtest.h>

#include "ast/parse.hpp"
#include "ast/text.hpp"

namespace talvoro::egraph::parse_test {

namespace {

// Each call gets a new parser, so no state carries over from one text to the next.
std::expected<std::vector<Command>, ParseError> parse_test_program(std::string_view text) {
  ProgramParser parser;
  return parse_program(parser, std::nullopt, text);
}

// The message of the parse error of a one-form program ("" when it parses).
std::string parse_test_error(std::string_view text) {
  auto r = parse_test_program(text);
  // An unexpected success gives "", which matches none of the expected messages, so the comparison
  // fails visibly.
  return r ? std::string() : r.error().message;
}

// Reads a text and writes its commands back, joined by newlines. The comparisons below therefore
// show the written form, with defaults spelled out, not the input.
std::string parse_test_text(std::string_view text) {
  auto r = parse_test_program(text);
  // EXPECT is used because the ASSERT macros work only in functions returning void; the early
  // return then avoids touching a missing result.
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  if (!r) return {};
  std::string out;
  for (std::size_t i = 0; i < r->size(); ++i) {
    if (i > 0) out += "\n";
    write_command_text(out, (*r)[i]);
  }
  return out;
}

}  // namespace

TEST(EgraphParse, ExpressionsAndFacts) {
  // A call whose head is no command keyword is read as a top-level expression, and () is a literal
  // there.
  EXPECT_EQ(parse_test_text("(f () 1 -2.5 \"s\" true x)"), "(f () 1 -2.5 \"s\" true x)");
  // () alone is accepted as an argument, but a list whose head is not a name is not a call: here
  // the head is (), in the next case it is 1.
  EXPECT_EQ(parse_test_error("(f (()))"), "expected call expression");
  EXPECT_EQ(parse_test_error("(f (1 2))"), "expected call expression");
  EXPECT_EQ(parse_test_error("(check x)"), "expected fact");
  EXPECT_EQ(parse_test_error("(check (= a))"), "usage: (= <expr> <expr>)");
  EXPECT_EQ(parse_test_error("(check (= a b c))"), "usage: (= <expr> <expr>)");
  EXPECT_EQ(parse_test_text("(check (f x) (= a 1))"), "(check (f x)\n(= a 1))");
  // The span of an error is the offending item's.
  auto r = parse_test_program("(check (g x)\n  y)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "In 2:3-3: y\nparse error: expected fact");
}

TEST(EgraphParse, Actions) {
  // A missing number of variants becomes 0 and is written out.
  EXPECT_EQ(parse_test_text("(extract e)"), "(extract e 0)");
  EXPECT_EQ(parse_test_error("(let 1 x)"), "expected binding name");
  EXPECT_EQ(parse_test_error("(let x)"), "usage: (let <name> <expr>)");
  EXPECT_EQ(parse_test_error("(panic 3)"), "expected error message to be a string literal");
  EXPECT_EQ(parse_test_error("(delete f)"), "expected table lookup");
  EXPECT_EQ(parse_test_error("(set (f) 1 2)"), "usage: (set (<table name> <expr>*) <expr>)");
  EXPECT_EQ(parse_test_error("(subsume)"), "usage: (subsume (<table name> <expr>*))");
  EXPECT_EQ(parse_test_error("(union a)"), "usage: (union <expr> <expr>)");
  EXPECT_EQ(parse_test_error("(extract)"), "usage: (extract <expr> <number of variants>?)");
  EXPECT_EQ(parse_test_text("(g 1 2)"), "(g 1 2)");
  // The table name is followed by a blank and then the joined arguments, so an empty argument list
  // leaves "(f )". The same trailing blank shows up in many forms below.
  EXPECT_EQ(parse_test_text("(set (f) 1)"), "(set (f ) 1)");
  EXPECT_EQ(parse_test_text("(delete (f a b))"), "(delete (f a b))");
  // The quote inside the string is escaped again on writing, so the text can be read back.
  EXPECT_EQ(parse_test_text("(panic \"a\\\"b\")"), "(panic \"a\\\"b\")");
}

// Pairs each schedule with its written form. run-schedule puts its items in one seq, saturate and
// repeat do the same with their bodies even when empty, and a bare name r becomes (run r).
TEST(EgraphParse, Schedules) {
  struct ParseScheduleCase {
    const char* text;
    const char* written;  // as a run-schedule command
  };
  const ParseScheduleCase cases[] = {
      {"(run-schedule (repeat 3))", "(run-schedule (seq (repeat 3 (seq ))))"},
      {"(run-schedule (run))", "(run-schedule (seq (run)))"},
      {"(run-schedule (run :until (= x 1)))", "(run-schedule (seq (run :until (= x 1))))"},
      {"(run-schedule (run r :until (= x 1) (f x)))", "(run-schedule (seq (run r :until (= x 1) (f x))))"},
      {"(run-schedule r)", "(run-schedule (seq (run r)))"},
      {"(run-schedule (saturate a b))", "(run-schedule (seq (saturate (seq (run a) (run b)))))"},
      {"(run-schedule)", "(run-schedule (seq ))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_test_text(c.text), c.written);
  EXPECT_EQ(parse_test_error("(run-schedule (repeat))"), "usage: (repeat <number of iterations> <schedule>*)");
  EXPECT_EQ(parse_test_error("(run-schedule (repeat -1 r))"),
            "expected number of iterations to be a nonnegative integer literal");
  // Inside a schedule, run takes no iteration count: what follows the ruleset must be an option
  // key. Counts belong to repeat or to the top-level run command.
  EXPECT_EQ(parse_test_error("(run-schedule (run r 5))"), "option key must start with ':'");
  EXPECT_EQ(parse_test_error("(run-schedule (run r :foo 1))"), "could not parse run options");
  // A second :until is refused with the same message as an unknown key.
  EXPECT_EQ(parse_test_error("(run-schedule (run r :until a :until b))"), "could not parse run options");
  EXPECT_EQ(parse_test_error("(run-schedule (loop r))"), "expected either saturate, seq, repeat, or run");
  EXPECT_EQ(parse_test_error("(run-schedule 5)"), "expected schedule");
}

TEST(EgraphParse, VariantsAndDatatypeParts) {
  EXPECT_EQ(parse_test_text("(datatype Math (Num i64 :cost 5) (Zero) (Add Math Math :cost 2))"),
            "(datatype Math (Num i64 :cost 5) (Zero) (Add Math Math :cost 2))");
  // :cost counts as an option only as the second last item, and then the last must be a
  // nonnegative integer. In the case below it stands earlier, so :cost is read as one more
  // argument type name.
  EXPECT_EQ(parse_test_error("(datatype M (Num :cost i64))"), "expected cost to be a nonnegative integer literal");
  EXPECT_EQ(parse_test_text("(datatype M (Num :cost i64 i64))"), "(datatype M (Num :cost i64 i64))");
  EXPECT_EQ(parse_test_text("(datatype Math)"), "(datatype Math )");
  // A group mixes datatypes and container sorts. A variant list may be empty, which writes (E ).
  EXPECT_EQ(parse_test_text("(datatype* (Math (Num i64)) (sort V (Vec i64)) (E))"),
            "(datatype* (Math (Num i64)) (sort V (Vec i64)) (E ))");
  // Within a group a sort must name its container; the plain (sort V) form exists only as a
  // command.
  EXPECT_EQ(parse_test_error("(datatype* (sort V))"), "usage: (sort <name> (<container sort> <argument sort>*))");
  EXPECT_EQ(parse_test_error("(datatype M 5)"), "expected datatype variant");
  EXPECT_EQ(parse_test_error("(datatype M (A 5))"), "expected variant argument type");
}

// Goes through the commands one by one, mainly for their defaults, the usage text shown on a wrong
// number of items, and which error wins when a form has more than one.
TEST(EgraphParse, CommandShapes) {
  EXPECT_EQ(parse_test_error("()"), "expected command");
  EXPECT_EQ(parse_test_error("5"), "expected command");
  EXPECT_EQ(parse_test_text("(pop)"), "(pop 1)");
  EXPECT_EQ(parse_test_error("(pop 2 3)"), "usage: (pop <uint>?)");
  EXPECT_EQ(parse_test_error("(pop -1)"), "expected number of times to pop to be a nonnegative integer literal");
  EXPECT_EQ(parse_test_text("(push)"), "(push 1)");
  // The short run command is read as a run-schedule holding a repeat, so it is written back in
  // that longer form. No seq is added here, unlike when run-schedule itself is read.
  EXPECT_EQ(parse_test_text("(run 5)"), "(run-schedule (repeat 5 (run)))");
  // :until takes all the facts that follow it, not just one.
  EXPECT_EQ(parse_test_text("(run 5 :until (= a b) (g))"), "(run-schedule (repeat 5 (run :until (= a b) (g ))))");
  EXPECT_EQ(parse_test_text("(run r 5)"), "(run-schedule (repeat 5 (run r)))");
  // With two items before the options, the first must be the ruleset name, and 5 is not a name.
  EXPECT_EQ(parse_test_error("(run 5 6)"), "expected ruleset name");
  EXPECT_EQ(parse_test_error("(run)"), "usage: (run <ruleset>? <uint> <:until (<fact>*)>?)");
  // A single item is taken as the iteration count, so r is reported as a bad number, not as a
  // ruleset lacking a count.
  EXPECT_EQ(parse_test_error("(run r)"), "expected number of iterations to be a nonnegative integer literal");
  // An :until without facts is kept as such, not dropped.
  EXPECT_EQ(parse_test_text("(run 5 :until)"), "(run-schedule (repeat 5 (run :until )))");
  EXPECT_EQ(parse_test_text("(check)"), "(check )");
  EXPECT_EQ(parse_test_text("(datatype*)"), "(datatype* )");
  EXPECT_EQ(parse_test_text("(output \"f\\\"x\")"), "(output \"f\\\"x\" )");
  // A function must say :merge or :no-merge. Giving both, or :merge without an expression, is an
  // option error.
  EXPECT_EQ(parse_test_error("(function f (T) T)"), "functions are required to specify merge behaviour");
  EXPECT_EQ(parse_test_error("(function f (T) T :merge)"), "could not parse function options");
  EXPECT_EQ(parse_test_error("(function f (T) T :no-merge :merge x)"), "could not parse function options");
  EXPECT_EQ(parse_test_text("(function f (T) T :no-merge)"), "(function f (T) T :no-merge)");
  EXPECT_EQ(parse_test_text("(function f () T :merge (max old new))"), "(function f () T :merge (max old new))");
  // :cost and :unextractable exclude each other.
  EXPECT_EQ(parse_test_error("(constructor C (T) U :cost 2 :unextractable)"), "could not parse constructor options");
  // Options are read before the name: with foo present the option error is reported, and only
  // without it does the bad name 5 come up, in the next case.
  EXPECT_EQ(parse_test_error("(constructor 5 (T) U foo)"), "option key must start with ':'");
  EXPECT_EQ(parse_test_error("(constructor 5 (T) U)"), "expected constructor name");
  EXPECT_EQ(parse_test_text("(constructor C (T) U)"), "(constructor C (T) U)");
  EXPECT_EQ(parse_test_text("(constructor C (T T) U :cost 3)"), "(constructor C (T T) U :cost 3)");
  EXPECT_EQ(parse_test_text("(constructor C () U :unextractable)"), "(constructor C () U :unextractable)");
  EXPECT_EQ(parse_test_text("(sort S (Vec T))"), "(sort S (Vec T))");
  EXPECT_EQ(parse_test_text("(sort S (Vec))"), "(sort S (Vec ))");
  // Both items are wrong here, yet the container declaration is reported, so it is checked before
  // the name.
  EXPECT_EQ(parse_test_error("(sort 5 x)"), "expected container sort declaration");
  EXPECT_EQ(parse_test_error("(sort)"), "usages:\n(sort <name>)\n(sort <name> (<container sort> <argument sort>*))");
  EXPECT_EQ(parse_test_text("(relation R ())"), "(relation R ())");
  EXPECT_EQ(parse_test_text("(unstable-combined-ruleset R)"), "(unstable-combined-ruleset R )");
  // The default of 0 variants is written out, and the option goes before the expression.
  EXPECT_EQ(parse_test_text("(query-extract (f x))"), "(query-extract :variants 0 (f x))");
  EXPECT_EQ(parse_test_text("(query-extract :variants 3 (f x))"), "(query-extract :variants 3 (f x))");
  // The last item is the expression, which leaves :variants without its number.
  EXPECT_EQ(parse_test_error("(query-extract :variants (f x))"), "could not parse query-extract options");
  EXPECT_EQ(parse_test_text("(print-size)"), "(print-size )");
  EXPECT_EQ(parse_test_error("(print-size a b)"), "usage: (print-size <table name>?)");
  EXPECT_EQ(parse_test_text("(fail (pop 1))"), "(fail (pop 1))");
  // fail holds any single command, including another fail.
  EXPECT_EQ(parse_test_text("(fail (fail (fail (union a b))))"), "(fail (fail (fail (union a b))))");
  EXPECT_EQ(parse_test_error("(fail)"), "usage: (fail <command>)");
  EXPECT_EQ(parse_test_error("(let x)"), "usage: (let <name> <expr>)");
  EXPECT_EQ(parse_test_error("(input t)"), "usage: (input <table name> \"<file name>\")");
  EXPECT_EQ(parse_test_error("(print-function f)"), "usage: (print-function <table name> <number of rows>)");
  EXPECT_EQ(parse_test_error("(print-function f -1)"),
            "expected number of rows to print to be a nonnegative integer literal");
  EXPECT_EQ(parse_test_error("(include x)"), "expected file name to be a string literal");
  EXPECT_EQ(parse_test_error("(print-stats 1)"), "usage: (print-stats)");
  EXPECT_EQ(parse_test_error("(set-option x)"), "usage: (set-option <name> <value>)");
  EXPECT_EQ(parse_test_error("(simplify r)"), "usage: (simplify <schedule> <expr>)");
  EXPECT_EQ(parse_test_error("(relation R)"), "usage: (relation <name> (<input sort>*))");
  EXPECT_EQ(parse_test_error("(ruleset)"), "usage: (ruleset <name>)");
}

// Checks the written layout of rules as well as their options. Each fact of the query goes on its
// own line, and the blanks left by an absent ruleset or name are part of the expected text.
TEST(EgraphParse, RulesAndRewrites) {
  EXPECT_EQ(parse_test_text("(rule ((= x (f a)) (g x)) ((union x b)) :ruleset r)"),
            "(rule ((= x (f a))\n       (g x))\n      ((union x b))\n        :ruleset r )");
  EXPECT_EQ(parse_test_text("(rule ((= x (f a)) (g x)) ((union x b)) :ruleset r :name \"n\")"),
            "(rule ((= x (f a))\n       (g x))\n      ((union x b))\n        :ruleset r :name \"n\")");
  EXPECT_EQ(parse_test_text("(rule () ())"), "(rule ()\n      ()\n         )");
  // A repeated rule option is accepted and the last one wins, unlike a repeated :until in a run.
  EXPECT_EQ(parse_test_text("(rule () () :ruleset a :ruleset b)"), "(rule ()\n      ()\n        :ruleset b )");
  // An empty name counts as no name and is not written.
  EXPECT_EQ(parse_test_text("(rule () () :name \"\")"), "(rule ()\n      ()\n         )");
  // Options are read as key and value, so the leftover b has no partner.
  EXPECT_EQ(parse_test_error("(rule () () :ruleset a b)"), "could not parse rule option");
  EXPECT_EQ(parse_test_error("(rule () () :name n)"), "expected rule name to be a string literal");
  EXPECT_EQ(parse_test_error("(rule x ())"), "expected rule query");
  EXPECT_EQ(parse_test_error("(rule () x)"), "expected rule actions");
  EXPECT_EQ(parse_test_text("(rewrite a b :subsume :when ((f a)))"), "(rewrite a b :subsume :when ((f a)))");
  EXPECT_EQ(parse_test_text("(rewrite (f a) b)"), "(rewrite (f a) b)");
  EXPECT_EQ(parse_test_text("(birewrite a b :when ((f a) (g b)) :ruleset r)"),
            "(birewrite a b :when ((f a) (g b)) :ruleset r)");
  // :subsume is known to rewrite only; a birewrite takes :when and :ruleset here.
  EXPECT_EQ(parse_test_error("(birewrite a b :subsume)"), "could not parse birewrite options");
  // Conditions must be a list of facts even when there is just one.
  EXPECT_EQ(parse_test_error("(rewrite a b :when a)"), "expected rewrite conditions");
}

// Extensions registered under a name are asked before the built-in forms, so the built-in run is
// never reached here.
TEST(EgraphParse, ExtensionsComeFirst) {
  ProgramParser parser;
  // The extension captures calls by reference, so the parser must not be used after this test's
  // scope ends.
  int calls = 0;
  parser.command_extensions.insert(
      {InternedSymbol("run"),
       std::make_shared<const CommandExtension>([&](std::span<const SExpression> items, const Span&, ProgramParser&)
                                                    -> std::expected<std::vector<Command>, ParseError> {
         ++calls;
         std::vector<Command> out;
         // The items come without the head: (run a b c) passes a, b and c, which yields (push 3).
         out.push_back(PushCommand{items.size()});
         return out;
       })});
  parser.expr_extensions.insert(
      {InternedSymbol("two"),
       std::make_shared<const ExprExtension>([](std::span<const SExpression>, const Span& s, ProgramParser&)
                                                 -> std::expected<Expr, ParseError> {
         // The arguments x and y are ignored, and the whole call is replaced by the literal 2,
         // even nested inside an ordinary call to f.
         return Expr::literal(s, Literal::integer(2));
       })});
  auto r = parse_program(parser, std::nullopt, "(run a b c) (f (two x y))");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(command_text((*r)[0]), "(push 3)");
  EXPECT_EQ(command_text((*r)[1]), "(f 2)");
}

// Compares the first printing with the second, not with the source text, since the first may add
// defaults and line breaks. From then on the text must stay the same.
TEST(EgraphParse, PrintedCommandsReadBack) {
  // Every command (those holding quotes or backslashes in strings aside) parses back to a
  // command with the same text. A run-schedule gains its outer sequence once, and so does the
  // body of every saturate and repeat, which the reader always wraps in a sequence.
  const char* programs[] = {
      "(set-option interactive_mode 1)",
      "(sort Math)",
      "(sort IntVec (Vec i64))",
      "(datatype Math (Num i64) (Var String) (Add Math Math :cost 3) (Nil))",
      "(datatype* (Expr (Lit i64) (Plus Expr Expr)) (sort Exprs (Vec Expr)))",
      "(constructor Mul (Math Math) Math :cost 4)",
      "(relation edge (i64 i64))",
      "(function lo (Math) f64 :merge (min old new))",
      "(ruleset rs)",
      "(unstable-combined-ruleset both rs other)",
      "(rule ((= e (Add a b)) (edge 1 2)) ((union e (Add b a)) (set (lo e) 2.5) (delete (edge 1 2)) "
      "(extract e 2) (let z (Num 1)) (panic \"boom\")) :ruleset rs :name \"comm\")",
      "(rewrite (Add a b) (Add b a) :subsume :when ((= a (Num 1))) :ruleset rs)",
      "(birewrite (Mul a b) (Mul b a))",
      "(union (Num 1) (Num 2))",
      "(run-schedule (run rs :until (= a 1)) (seq rs (run)))",
      "(print-stats)",
      "(simplify (run rs :until (edge 1 2)) (Add (Num 1) (Num 2)))",
      "(query-extract :variants 2 (Num 1))",
      "(check (= (Num 1) (Num 1)) (edge 1 2))",
      "(print-function Num 10)",
      "(print-size Num)",
      "(input edge \"edges.tsv\")",
      "(output \"out.txt\" (Num 1) (Num 2))",
      "(push 2)",
      "(pop 3)",
      "(fail (union (Num 1) 2))",
      "(include \"other.egg\")",
      "(let x (Add (Num -1) (Num 2)))",
      "(set (lo (Num 1)) -0.0)",
  };
  for (const char* p : programs) {
    std::string once = parse_test_text(p);
    std::string twice = parse_test_text(once);
    if (std::string_view(p).starts_with("(run-schedule")) {
      // The reading wraps the written schedule in one more sequence.
      EXPECT_EQ(twice, "(run-schedule (seq " + once.substr(14, once.size() - 15) + "))") << p;
    } else {
      EXPECT_EQ(once, twice) << p;
    }
  }
}

// Input this deep would exhaust the call stack if reading, printing, copying or destroying an
// expression recursed once per level, so all four are exercised here.
TEST(EgraphParse, DeepExpressionsNeedNoStack) {
  // (+ x0 (+ x1 (+ ... ))) 200000 levels deep parses, prints and reads back.
  const int depth = 200000;
  // The text is built with the writer's own spacing, so the printed command can be compared with
  // it character by character.
  std::string text = "(let e ";
  for (int i = 0; i < depth; ++i) text += "(+ x" + std::to_string(i) + " ";
  text += "0";
  text += std::string(depth, ')');
  text += ")";
  auto r = parse_test_program(text);
  ASSERT_TRUE(r.has_value());
  std::string printed = command_text((*r)[0]);
  EXPECT_EQ(printed, text);
  Expr copy = (*r)[0].as<ActionCommand>().action.e1;  // deep copy, then both are dropped
  // The expression is the command without "(let e " and the closing parenthesis: 7 + 1 = 8
  // characters less.
  EXPECT_EQ(expr_text(copy).size(), text.size() - 8);
}

}  // namespace talvoro::egraph::parse_test
