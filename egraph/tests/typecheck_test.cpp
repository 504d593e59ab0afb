// Desugaring, type checking, the constraint solver and global removal, driven by program text.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ast/desugar.hpp"
#include "ast/text.hpp"
#include "constraint.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "typechecking.hpp"

namespace talvoro::egraph::typecheck_test {

namespace {

// Works on an engine the caller keeps, so declarations from one call are visible in the next.
// Spans start again at 1:1 for each text.
std::expected<std::vector<ResolvedCommand>, EngineError> typecheck_test_run(EGraph& g, std::string_view text) {
  return front_end_commands(g, std::nullopt, text);
}

// The error text of the program on a new engine ("" when it checks).
std::string typecheck_test_error(std::string_view text) {
  EGraph g = new_egraph();
  auto r = typecheck_test_run(g, text);
  return r ? std::string() : r.error().to_string();
}

// Stops after lowering, before any type checking, so the programs may use names that are never
// declared. The parser comes in by reference because it holds the counter for fresh names, which
// carries on from one call to the next.
std::expected<std::vector<CoreCommand>, EngineError> typecheck_test_desugar(ProgramParser& p, std::string_view text) {
  auto parsed = parse_program(p, std::nullopt, text);
  if (!parsed) return std::unexpected(EngineError::parse(parsed.error()));
  return desugar_commands(std::move(*parsed), p);
}

// The command must hold an action: the pointer is dereferenced without a test.
std::string typecheck_test_action_text(const ResolvedCommand& c) { return action_text(*c.action); }

}  // namespace

TEST(EgraphDesugar, LoweringShapesAndFreshNames) {
  ProgramParser p;
  auto r = typecheck_test_desugar(p, "(datatype Math (Num i64) (Add Math Math :cost 2))");
  ASSERT_TRUE(r.has_value());
  // One command for the sort and one for each of the two variants. The sort comes first because
  // the constructors name it in their signatures.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].kind, CoreCommand::Kind::DeclareSort);
  EXPECT_EQ((*r)[2].function->name.text(), "Add");
  EXPECT_EQ((*r)[2].function->subtype, FunctionSubtype::Constructor);
  EXPECT_EQ(*(*r)[2].function->cost, 2u);
  EXPECT_EQ((*r)[2].function->schema.output.text(), "Math");
  // A constructor keeps the text of its own variant as its span, so an error about it points there
  // and not at the whole datatype.
  EXPECT_EQ((*r)[2].function->span.string(), "(Add Math Math :cost 2)");

  // datatype*: every sort first, datatypes before container sorts, then the constructors.
  auto g = typecheck_test_desugar(p, "(datatype* (sort V (Vec E)) (E (Leaf) (Node V)))");
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->size(), 4u);
  // V is written first in the source, but its definition (Vec E) needs E to exist, so the two
  // change places.
  EXPECT_EQ((*g)[0].name.text(), "E");
  EXPECT_FALSE((*g)[0].container.has_value());
  EXPECT_EQ((*g)[1].name.text(), "V");
  EXPECT_TRUE((*g)[1].container.has_value());
  EXPECT_EQ((*g)[2].function->name.text(), "Leaf");
  auto empty = typecheck_test_desugar(p, "(datatype M)");
  // A datatype without variants is still a sort, and lowers to that single declaration.
  EXPECT_EQ(empty->size(), 1u);

  // simplify: one fresh name, five commands, push first and pop last.
  ProgramParser fresh;
  auto s = typecheck_test_desugar(fresh, "(simplify (run) (Num 1))");
  ASSERT_EQ(s->size(), 5u);
  EXPECT_EQ((*s)[0].kind, CoreCommand::Kind::Push);
  // The expression is bound inside the pushed scope, the schedule runs, the binding is extracted
  // with no extra variants, and the final pop discards the binding again.
  EXPECT_EQ(action_text(*(*s)[1].action), "(let $desugar_simplify0 (Num 1))");
  EXPECT_EQ((*s)[2].kind, CoreCommand::Kind::RunSchedule);
  EXPECT_EQ(action_text(*(*s)[3].action), "(extract $desugar_simplify0 0)");
  EXPECT_EQ((*s)[4].kind, CoreCommand::Kind::Pop);
  EXPECT_EQ(fresh.fresh.counter, 1u);

  // query-extract of a variable: no fresh name, one command; of a call: three names, four commands.
  auto qv = typecheck_test_desugar(fresh, "(query-extract :variants 2 x)");
  ASSERT_EQ(qv->size(), 1u);
  // A variable can be extracted directly, and the variant count becomes the second argument.
  EXPECT_EQ(action_text(*(*qv)[0].action), "(extract x 2)");
  EXPECT_EQ(fresh.fresh.counter, 1u);
  auto qc = typecheck_test_desugar(fresh, "(query-extract :variants 2 (Add x y))");
  // The counter stands at 1 after simplify, so the three names get the numbers 1, 2 and 3. The
  // call is checked first, then a ruleset and a rule are made, and last that ruleset is run.
  // Keeping the rule in a ruleset of its own lets the final run fire it without the other rules.
  ASSERT_EQ(qc->size(), 4u);
  EXPECT_EQ(fact_text((*qc)[0].facts[0]), "(Add x y)");
  EXPECT_EQ((*qc)[1].name.text(), "$desugar_qextract_ruleset2");
  EXPECT_EQ((*qc)[2].name.text(), "$desugar_qextract_rulename3");
  EXPECT_EQ((*qc)[2].ruleset.text(), "$desugar_qextract_ruleset2");
  EXPECT_EQ(fact_text((*qc)[2].rule->body[0]), "(= $desugar_qextract_var1 (Add x y))");
  EXPECT_EQ(action_text((*qc)[2].rule->head[0]), "(extract $desugar_qextract_var1 2)");
  EXPECT_EQ(schedule_text(*(*qc)[3].schedule), "(run $desugar_qextract_ruleset2)");
}

TEST(EgraphDesugar, RuleNamesAndRewrites) {
  ProgramParser p;
  auto r = typecheck_test_desugar(p, "(rule ((f \"a\")) ((g 1)))");
  // A rule without a name gets its own printed text as its name, with double quotes turned into
  // single ones.
  EXPECT_EQ((*r)[0].name.text(), "(rule ((f 'a'))\n      ((g 1))\n         )");
  auto rw = typecheck_test_desugar(p, "(rewrite (Add a b) (Add b a) :subsume :when ((g a)))");
  ASSERT_EQ(rw->size(), 1u);
  const CoreCommand& c = (*rw)[0];
  EXPECT_EQ(c.name.text(), "(rewrite (Add a b) (Add b a) :subsume :when ((g a)))");
  ASSERT_EQ(c.rule->body.size(), 2u);
  // The left side is bound to a fixed variable so that the action can refer to the matched class.
  // The :when conditions follow it in the query.
  EXPECT_EQ(fact_text(c.rule->body[0]), "(= rewrite_var__ (Add a b))");
  EXPECT_EQ(fact_text(c.rule->body[1]), "(g a)");
  ASSERT_EQ(c.rule->head.size(), 2u);
  // The union comes before the subsume. The subsume repeats the call (Add a b) and not the
  // variable, as it applies to a function call.
  EXPECT_EQ(action_text(c.rule->head[0]), "(union rewrite_var__ (Add b a))");
  EXPECT_EQ(action_text(c.rule->head[1]), "(subsume (Add a b))");
  auto plain = typecheck_test_desugar(p, "(rewrite a b)");
  EXPECT_EQ((*plain)[0].rule->head.size(), 1u);
  // The left side is a plain variable, so there is no call to subsume and the rewrite is refused
  // during desugaring.
  auto bad = typecheck_test_desugar(p, "(rewrite a b :subsume)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "Subsumed rewrite must have a function call on the lhs");
  auto bi = typecheck_test_desugar(p, "(birewrite (F a) (G a) :ruleset r)");
  ASSERT_EQ(bi->size(), 2u);
  // Both directions come from the same text, so the suffixes => and <= keep the two rule names
  // apart. The second rule has (G a) as its left side.
  EXPECT_EQ((*bi)[0].name.text(), "(birewrite (F a) (G a) :ruleset r)=>");
  EXPECT_EQ((*bi)[1].name.text(), "(birewrite (F a) (G a) :ruleset r)<=");
  EXPECT_EQ(fact_text((*bi)[1].rule->body[0]), "(= rewrite_var__ (G a))");
  // fail around a datatype wraps only the last constructor.
  auto f = typecheck_test_desugar(p, "(fail (datatype M (A) (B)))");
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[2].kind, CoreCommand::Kind::Fail);
  EXPECT_EQ((*f)[2].inner->function->name.text(), "B");
}

TEST(EgraphDesugar, Includes) {
  std::string dir = ::testing::TempDir();
  std::string a = dir + "/egraph_include_a.egg", b = dir + "/egraph_include_b.egg";
  {
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the parser opens the file.
    std::ofstream(a) << "(sort S)\n(include \"" + b + "\")\n(constructor C () S)";
    std::ofstream(b) << "(relation R (S))";
  }
  ProgramParser p;
  auto r = typecheck_test_desugar(p, "(include \"" + a + "\")");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Includes are expanded in place and in depth: S from the first file, R from the nested one,
  // then C, which puts R at index 1.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].function->name.text(), "R");
  // A span from an included file names that file and counts lines from its own start.
  EXPECT_EQ((*r)[1].function->span.to_string(), "In 1:1-16 of " + b + ": (relation R (S))");
  // An include of a file that is being included is refused, naming the file.
  std::ofstream(b) << "(include \"" + a + "\")";
  auto cycle = typecheck_test_desugar(p, "(include \"" + a + "\")");
  ASSERT_FALSE(cycle.has_value());
  EXPECT_NE(cycle.error().to_string().find("already being included"), std::string::npos);
  EXPECT_NE(cycle.error().to_string().find(a), std::string::npos);
  auto missing = typecheck_test_desugar(p, "(include \"/nonexistent/x.egg\")");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "In 1:1-30: (include \"/nonexistent/x.egg\") Failed to read file /nonexistent/x.egg");
  // An unfinished form in an included file must come back as a parse error, the same kind as for
  // text given directly.
  std::ofstream(b) << "(sort";
  auto broken = typecheck_test_desugar(p, "(include \"" + b + "\")");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, EngineError::Kind::ParseError);
}

TEST(EgraphTypecheck, BuiltInTypeInformation) {
  EGraph g = new_egraph();
  std::vector<std::string> sorts;
  for (const auto& [name, s] : g.type_info.sorts) sorts.push_back(name.str());
  // This follows the iteration order of the table, so it fixes the order of registration as well
  // as the set of built-in sorts.
  EXPECT_EQ(sorts, (std::vector<std::string>{"Unit", "String", "bool", "i64", "f64", "BigInt", "BigRat"}));
  EXPECT_EQ(g.type_info.primitives_of(InternedSymbol("value-eq")).size(), 1u);
  // "+" carries the String, i64, f64, BigInt and BigRat primitives in registration order.
  std::vector<std::string> plus;
  for (const PrimitiveRef& p : g.type_info.primitives_of(InternedSymbol("+"))) {
    // Each overload is asked for its constraints on two arguments and a result, and the sort in
    // the last constraint is used to tell the overloads apart. None of the terms has a type of its
    // own.
    auto c = p->type_constraint(Span());
    std::vector<AtomArg> terms{AtomArg::variable(Span(), InternedSymbol("a")), AtomArg::variable(Span(), InternedSymbol("b")),
                               AtomArg::variable(Span(), InternedSymbol("r"))};
    auto cs = c->argument_constraints(terms, g.type_info);
    plus.push_back(cs.back().sort()->name().str());
  }
  EXPECT_EQ(plus, (std::vector<std::string>{"String", "i64", "f64", "BigInt", "BigRat"}));
  // Setting up the built-ins must not draw fresh names; otherwise generated names such as $set-of0
  // would carry other numbers in the error texts.
  EXPECT_EQ(g.parser.fresh.counter, 0u);
  EXPECT_EQ(g.timestamp, 0u);
  EXPECT_TRUE(g.messages.has_value() && g.messages->empty());
  EXPECT_TRUE(g.semi_naive);
  // sort_by_type finds the built-in sort after other sorts were declared.
  ASSERT_TRUE(typecheck_test_run(g, "(sort Math) (sort Other)").has_value());
  // The lookup goes by C++ type and must return the very object in the table, hence the comparison
  // of pointers.
  EXPECT_EQ(g.type_info.sort_by_type<I64Sort>().get(), g.type_info.sorts.at(InternedSymbol("i64")).get());
}

TEST(EgraphTypecheck, DeclarationErrors) {
  // Sorts and functions may not share a name, whichever comes first. The message depends on the
  // order: here the sort was first, and in the later case with g the function was.
  EXPECT_EQ(typecheck_test_error("(sort f) (function f (i64) i64 :no-merge)"),
            "In 1:10-41: (function f (i64) i64 :no-merge)\nSort f already declared.");
  EXPECT_EQ(typecheck_test_error("(sort i64)"), "In 1:1-10: (sort i64)\nSort i64 already declared.");
  // A constructor makes e-classes, so a built-in value sort like i64 cannot be its output.
  EXPECT_EQ(typecheck_test_error("(constructor c () i64)"),
            "In 1:1-22: (constructor c () i64)\nThe output type of constructor function c must be sort");
  EXPECT_EQ(typecheck_test_error("(sort S (Foo i64))"), "In 1:1-18: (sort S (Foo i64))\nPresort Foo not found.");
  EXPECT_EQ(typecheck_test_error("(function g () i64 :no-merge) (sort g)"),
            "In 1:31-38: (sort g)\nFunction already bound g");
  EXPECT_EQ(typecheck_test_error("(function f (Foo) i64 :no-merge)"),
            "In 1:1-32: (function f (Foo) i64 :no-merge)\nUndefined sort Foo");
  // Built-in primitive names are closed to user functions, even with a signature that no built-in
  // overload has.
  EXPECT_EQ(typecheck_test_error("(function + (i64) i64 :no-merge)"),
            "In 1:1-32: (function + (i64) i64 :no-merge)\nPrimitive + already declared.");
  // A failed declaration registers nothing: the first signature stays, and a refused
  // constructor leaves no signature behind.
  EGraph g = new_egraph();
  ASSERT_TRUE(typecheck_test_run(g, "(function f (i64) i64 :no-merge)").has_value());
  // The same engine is used again here so that the refused declaration could disturb the earlier
  // one if it left anything behind.
  auto again = typecheck_test_run(g, "(function f (f64) f64 :no-merge)");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "In 1:1-32: (function f (f64) f64 :no-merge)\nFunction already bound f");
  EXPECT_EQ(g.type_info.function_types.at(InternedSymbol("f")).input[0]->name().text(), "i64");
  ASSERT_FALSE(typecheck_test_run(g, "(constructor c () i64)").has_value());
  EXPECT_EQ(g.type_info.function_type(InternedSymbol("c")), nullptr);
  // old has the output sort i64, and no overload of + joins an i64 with a string. A merge may call
  // its own function, so the signature has to be known while the merge is checked and must be gone
  // again once that check fails.
  ASSERT_FALSE(typecheck_test_run(g, "(function h (i64) i64 :merge (+ old \"x\"))").has_value());
  EXPECT_EQ(g.type_info.function_type(InternedSymbol("h")), nullptr);
  // The merge expression is checked with old and new of the output sort, and may call the
  // function itself.
  EXPECT_EQ(typecheck_test_error("(function m (i64) i64 :merge (max old (m new)))"), "");
}

TEST(EgraphTypecheck, RuleErrors) {
  // x is already bound by the query, and a let in the actions may not bind it a second time.
  EXPECT_EQ(typecheck_test_error("(datatype M (Num i64)) (rule ((= x (Num 1))) ((let x 1)))"),
            "In 1:47-55: (let x 1)\nVariable x was already defined");
  const char* lookup = "(datatype M (Num i64)) (function lo (M) i64 :no-merge) (relation r (M))";
  // Rule actions may build terms with constructors but may not read a function such as lo.
  EXPECT_EQ(typecheck_test_error(std::string(lookup) + " (rule ((= x (Num 1))) ((let y (lo x))))"),
            "In 1:103-108: (lo x)\nValue lookup of non-constructor function lo in rule is disallowed.");
  // The same lo is allowed as the target of a set, where it is written and not read, and the
  // constructor call (Num 3) is fine as an argument.
  EXPECT_EQ(typecheck_test_error(std::string(lookup) + " (rule ((= x (Num 1))) ((set (lo x) 2) (r (Num 3))))"), "");
  EXPECT_EQ(typecheck_test_error("(datatype M (Num i64)) (rule ((= x (Num 1))) ((union x y)))"),
            "In 1:56-56: y\nUnbound symbol y");
  // Outside a rule there is no query to bind names, so a symbol that is no global is unbound.
  EXPECT_EQ(typecheck_test_error("(union undefined-var 1)"), "In 1:8-20: undefined-var\nUnbound symbol undefined-var");
}

TEST(EgraphTypecheck, FlatteningOrderAndFreshNames) {
  EGraph g = new_egraph();
  ASSERT_TRUE(typecheck_test_run(g, "(sort S) (constructor f (S) S) (constructor g (S) S) (constructor h (S) S)").has_value());
  // This generator is separate from the one in the engine, so numbering starts at 0 whatever was
  // declared above.
  FreshNameGenerator fresh;
  ProgramParser p;
  auto facts = parse_program(p, std::nullopt, "(check (= (f a) b))");
  const auto& f1 = (*facts)[0].as<CheckCommand>().facts;
  // A call becomes an atom whose last argument stands for its result. The equality then becomes a
  // second atom, between $f0 and b, with no function name in its head.
  FlattenedQuery q = flatten_facts_to_atoms(f1, g.type_info, fresh);
  ASSERT_EQ(q.atoms.size(), 2u);
  EXPECT_EQ(atom_text(q.atoms[0]), "(f a $f0) ");
  EXPECT_EQ(q.atoms[1].args[0].var.text(), "$f0");
  EXPECT_FALSE(q.atoms[1].head.valid());

  FreshNameGenerator fresh2;
  auto nested = parse_program(p, std::nullopt, "(check (= (f (g a)) b))");
  FlattenedQuery q2 = flatten_facts_to_atoms((*nested)[0].as<CheckCommand>().facts, g.type_info, fresh2);
  ASSERT_EQ(q2.atoms.size(), 3u);
  // Names are drawn from the outside in, but atoms are emitted from the inside out: f gets number
  // 0 and g number 1, yet the atom for g comes first.
  EXPECT_EQ(atom_text(q2.atoms[0]), "(g a $g1) ");
  EXPECT_EQ(atom_text(q2.atoms[1]), "(f $g1 $f0) ");

  // In actions the arguments come first: inner calls draw their names before outer ones.
  FreshNameGenerator fresh3;
  auto actions = parse_program(p, std::nullopt, "(set (f (g x)) (h y))");
  // x and y are passed in as already bound, the way a query would have bound them.
  tsl::ordered_set<InternedSymbol> bound{InternedSymbol("x"), InternedSymbol("y")};
  auto flat = flatten_actions(std::span<const Action>(&(*actions)[0].as<ActionCommand>().action, 1), fresh3, bound,
                              g.type_info);
  ASSERT_TRUE(flat.has_value());
  // The two calls in argument position become lets and the set comes last, using $g0 and $h1 in
  // their place.
  ASSERT_EQ(flat->steps.size(), 3u);
  EXPECT_EQ(flat->steps[0].var.text(), "$g0");
  EXPECT_EQ(flat->steps[1].var.text(), "$h1");
  EXPECT_EQ(flat->steps[2].kind, CoreAction::Kind::Set);
  EXPECT_EQ(flat->steps[2].args[0].var.text(), "$g0");
  EXPECT_EQ(flat->steps[2].a.var.text(), "$h1");
  // The call (f ...) on the left of the set draws its name last, after its argument and the value.
  // It has no step of its own, because a set writes to f and does not evaluate it.
  EXPECT_EQ(flat->actions[0].head.var.text(), "$f2");
}

TEST(EgraphTypecheck, GlobalsAndSolverErrors) {
  EGraph g = new_egraph();
  ASSERT_TRUE(typecheck_test_run(g, "(sort S) (constructor F (i64) S) (let gl (F 1))").has_value());
  EXPECT_EQ(g.type_info.global_sorts.at(InternedSymbol("gl"))->name().text(), "S");
  // Binding a global again is not an error: the new sort replaces the old one, here S by i64.
  ASSERT_TRUE(typecheck_test_run(g, "(let gl 2)").has_value());
  EXPECT_EQ(g.type_info.global_sorts.at(InternedSymbol("gl"))->name().text(), "i64");

  // The first fact settles x as i64, so the conflict is reported at the second x, in column 19.
  EXPECT_EQ(typecheck_test_error("(check (= x 1) (= x \"a\"))"),
            "In 1:19-19: x\n Expect expression x to have type i64, but get type String");
  // Several overloads of + take two arguments of one sort, and nothing in this check chooses
  // between them.
  EXPECT_EQ(typecheck_test_error("(check (+ x y))"), "In 1:11-11: x\nFailed to infer a type for: x");
  // The expected number counts the declared inputs and leaves out the result.
  EXPECT_EQ(typecheck_test_error("(sort S) (constructor f (S S) S) (check (f a b c))"),
            "In 1:41-49: (f a b c)\nArity mismatch, expected 2 args: (f a b c)");
  // Both sides of a union need one sort. The call is named by its generated variable $A0, while
  // the span still shows the source text (A).
  EXPECT_EQ(typecheck_test_error("(sort S) (sort T) (constructor A () S) (constructor B () T) (union (A) (B))"),
            "In 1:68-70: (A)\n Expect expression $A0 to have type S, but get type T");
  // The second argument of extract is the number of variants, so it has to be an i64.
  EXPECT_EQ(typecheck_test_error("(sort S) (constructor A () S) (extract (A) \"x\")"),
            "In 1:44-46: \"x\"\n Expect expression \"x\" to have type i64, but get type String");
  // A set needs a declared function as its target. + exists as a primitive but is still reported
  // as an unbound function.
  EXPECT_EQ(typecheck_test_error("(set (+ 1 2) 3)"), "In 1:1-15: (set (+ 1 2) 3)\nUnbound function +");
  EXPECT_EQ(typecheck_test_error("(check (nothing 1))"), "In 1:8-18: (nothing 1)\nUnbound function nothing");
  // Both arguments share one sort. The literal 1 asks for i64, and 2.0 is then reported as the one
  // that does not fit.
  EXPECT_EQ(typecheck_test_error("(check (ordering-max 1 2.0))"),
            "In 1:24-26: 2.0\n Expect expression 2.0 to have type f64, but get type i64");
  EXPECT_EQ(typecheck_test_error("(check (replace \"a\" \"b\"))"),
            "In 1:8-24: (replace \"a\" \"b\")\nArity mismatch, expected 3 args: (replace \"a\" \"b\")");
}

TEST(EgraphTypecheck, PrimitiveResultSorts) {
  struct PrimitiveSortCase {
    const char* expr;
    const char* sort;
  };
  // Each expression is bound to a global so that its inferred sort can be read back. Note the pair
  // < and bool-<: the first gives Unit, so truth lies in having a result, and the second gives a
  // real bool. + on strings takes more than two arguments.
  const PrimitiveSortCase cases[] = {
      {"(+ 1 2)", "i64"},           {"(+ 1.5 2.5)", "f64"},          {"(+ \"a\" \"b\")", "String"},
      {"(+ \"a\" \"b\" \"c\")", "String"}, {"(< 1 2)", "Unit"},       {"(bool-< 1 2)", "bool"},
      {"(count-matches \"abc\" \"b\")", "i64"}, {"(ordering-max 1 2)", "i64"}, {"(value-eq 1 2)", "Unit"},
      {"(to-f64 3)", "f64"},        {"(to-string 2.5)", "String"},  {"(not (and true false))", "bool"},
      {"(!= \"a\" \"b\")", "Unit"}, {"(log2 8)", "i64"},            {"(to-i64 2.5)", "i64"},
  };
  for (const auto& c : cases) {
    EGraph g = new_egraph();
    auto r = typecheck_test_run(g, std::string("(let v ") + c.expr + ")");
    ASSERT_TRUE(r.has_value()) << c.expr << ": " << r.error().to_string();
    EXPECT_EQ(g.type_info.global_sorts.at(InternedSymbol("v"))->name().text(), c.sort) << c.expr;
  }
  // value-eq works on any sort but needs the same one on both sides.
  EXPECT_NE(typecheck_test_error("(let v (value-eq 1 \"a\"))"), "");
}

TEST(EgraphTypecheck, SolverBasics) {
  EGraph g = new_egraph();
  ConstraintProblem empty;
  // A problem without variables is solved, with an empty assignment, and is not an error.
  auto e = solve_constraints(empty);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->size(), 0u);
  // (= x 1): x gets i64, and the literal itself is a variable of the problem.
  FreshNameGenerator fresh;
  ProgramParser p;
  auto parsed = parse_program(p, std::nullopt, "(check (= x 1))");
  FlattenedQuery q = flatten_facts_to_atoms((*parsed)[0].as<CheckCommand>().facts, g.type_info, fresh);
  ConstraintProblem problem;
  ASSERT_TRUE(add_query_constraints(problem, q.atoms, g.type_info).has_value());
  // The two variables are x and the literal 1. The literal fixes its own sort, and the equality
  // passes i64 on to x.
  EXPECT_EQ(problem.variables.size(), 2u);
  auto solved = solve_constraints(problem);
  ASSERT_TRUE(solved.has_value());
  // The lookup key is built with an empty span. It finds the entry because spans take no part in
  // comparing terms.
  EXPECT_EQ(solved->find(AtomArg::variable(Span(), InternedSymbol("x")))->name().text(), "i64");
  EXPECT_EQ(solved->find(AtomArg::literal(Span(), Literal::integer(1)))->name().text(), "i64");
  // Terms compare without their spans and with floats as ordered floats.
  EXPECT_EQ(AtomArg::literal(Span(), Literal::floating(0.0)), AtomArg::literal(Span::internal(), Literal::floating(-0.0)));
  // A global and a variable with the same name are different terms, so their sorts are tracked
  // apart.
  EXPECT_FALSE(AtomArg::variable(Span(), InternedSymbol("x")) == AtomArg::global(Span(), InternedSymbol("x")));
}

TEST(EgraphTypecheck, TypeErrorTexts) {
  // The errors are put together by hand, so this checks the wording alone. The expected inputs
  // stay empty, which leaves two blanks before the arrow in the text.
  TypeError fm;
  fm.kind = TypeError::Kind::FunctionTypeMismatch;
  fm.expected = std::make_shared<I64Sort>();
  fm.actual = std::make_shared<F64Sort>();
  fm.actual_inputs = {std::make_shared<StringSort>(), std::make_shared<BoolSort>()};
  EXPECT_EQ(fm.to_string(), "Function type mismatch: expected  => i64, actual String, bool => f64");
  TypeError all;
  all.kind = TypeError::Kind::AllAlternativeFailed;
  // The spans are empty, so each alternative's own text begins with a line break. That is why the
  // two blanks of indentation stand alone on a line.
  all.alternatives = {TypeError::named(TypeError::Kind::Unbound, InternedSymbol("a"), Span()),
                      TypeError::named(TypeError::Kind::Unbound, InternedSymbol("b"), Span())};
  EXPECT_EQ(all.to_string(), "All alternative definitions considered failed\n  \nUnbound symbol a\n  \nUnbound symbol b\n");
  EngineError errs;
  errs.kind = EngineError::Kind::TypeErrors;
  EXPECT_EQ(errs.to_string(), "Errors:\n");
  errs.type_errors.push_back(TypeError::named(TypeError::Kind::Unbound, InternedSymbol("a"), Span()));
  EXPECT_EQ(errs.to_string(), "Errors:\n\nUnbound symbol a");
  EngineError prim;
  prim.kind = EngineError::Kind::PrimitiveError;
  // The engine is a temporary that is gone after this statement, so the stored primitive has to
  // stay alive without it.
  prim.primitive = new_egraph().type_info.primitives_of(InternedSymbol("+"))[0];
  prim.values = {Value{1}, Value{2}};
  // The error carries no sorts for its values, so they are printed as raw bits.
  EXPECT_EQ(prim.to_string(), "Evaluating primitive Prim(+) failed. (Prim(+) Value { bits: 1 } Value { bits: 2 })");
  // A call with no fitting overload reports one error per alternative, in registration order.
  std::string text = typecheck_test_error("(check (< 1 \"a\"))");
  // rfind with position 0 tests for a prefix. The list of alternatives that follows is left open,
  // so another overload of < does not break this test.
  EXPECT_EQ(text.rfind("All alternative definitions considered failed\n", 0), 0u) << text;
}

TEST(EgraphGlobals, RemovalRewritesDeclarationsQueriesAndRules) {
  EGraph g = new_egraph();
  auto let = typecheck_test_run(g, "(let x 1)");
  ASSERT_TRUE(let.has_value());
  // A global let turns into a function without inputs and a set that gives it its value, so one
  // command becomes two.
  ASSERT_EQ(let->size(), 2u);
  const ResolvedFunctionDeclaration& d = *(*let)[0].function;
  EXPECT_EQ(d.name.text(), "x");
  EXPECT_TRUE(d.schema.input.empty());
  EXPECT_EQ(d.schema.output.text(), "i64");
  // The flags keep the function out of extracted terms and mark where it came from.
  EXPECT_TRUE(d.unextractable && d.from_global_let);
  // "(x )" is how a call without arguments prints, with a blank after the name. The next let shows
  // that reading x turns into the same call.
  EXPECT_EQ(typecheck_test_action_text((*let)[1]), "(set (x ) 1)");
  auto y = typecheck_test_run(g, "(let y x)");
  EXPECT_EQ(typecheck_test_action_text((*y)[1]), "(set (y ) (x ))");

  ASSERT_TRUE(typecheck_test_run(g, "(datatype M (Num i64) (Add M M) (Mul M M)) (let gm (Num 1)) (let hm (Num 2))").has_value());
  uint64_t before = g.parser.fresh.counter;
  // A global in the query only: a call there, no fact added, no name drawn beyond the checker's.
  auto q = typecheck_test_run(g, "(rule ((= e (Add a gm))) ((union e a)))");
  ASSERT_TRUE(q.has_value());
  const ResolvedRule& rq = *(*q)[0].rule;
  // The single fact is the original one. gm is replaced in place by its call, since a query can
  // match that directly.
  ASSERT_EQ(rq.body.size(), 1u);
  EXPECT_EQ(fact_text(rq.body[0]), "(= e (Add a (gm )))");
  // Globals in the actions: one name per occurrence, one fact per global in order of first
  // occurrence, holding the variable of the last occurrence; facts go in front of the query.
  auto r = typecheck_test_run(g, "(rule ((= e (Add a gm))) ((union e (Mul gm a)) (union hm gm)))");
  ASSERT_TRUE(r.has_value());
  const ResolvedRule& rule = *(*r)[0].rule;
  // Two facts, one for each global, stand ahead of the original one, so their variables are bound
  // by the query before the actions use them.
  ASSERT_EQ(rule.body.size(), 3u);
  // The names are read from the result and not written out, because their numbers depend on what
  // the engine has drawn before.
  std::string gm_var = std::string(rule.body[0].rhs.leaf.name.text());
  std::string hm_var = std::string(rule.body[1].rhs.leaf.name.text());
  EXPECT_EQ(fact_text(rule.body[0]), "(= (gm ) " + gm_var + ")");
  EXPECT_EQ(fact_text(rule.body[1]), "(= (hm ) " + hm_var + ")");
  EXPECT_EQ(fact_text(rule.body[2]), "(= e (Add a (gm )))");
  // Both uses of gm in the actions end up with the same variable, though a name was drawn for
  // each.
  EXPECT_EQ(action_text(rule.head[0]), "(union e (Mul " + gm_var + " a))");
  EXPECT_EQ(action_text(rule.head[1]), "(union " + hm_var + " " + gm_var + ")");
  // gm occurs twice and hm once in the actions: three names, the last gm one is kept.
  EXPECT_EQ(gm_var.rfind("$gm", 0), 0u);
  // The occurrences run gm, hm, gm, so the kept gm name is the third drawn and hm the second.
  // After the three characters of $gm or $hm the rest is the number, and hm must have the smaller
  // one although its fact comes later.
  EXPECT_LT(std::stoull(hm_var.substr(3)), std::stoull(gm_var.substr(3)));
  EXPECT_GT(g.parser.fresh.counter, before);

  // fail around a global let keeps the declaration outside and wraps the set.
  auto f = typecheck_test_run(g, "(fail (let z 3))");
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].kind, ResolvedCommand::Kind::DeclareFunction);
  EXPECT_EQ((*f)[1].kind, ResolvedCommand::Kind::Fail);
  // Check facts and until facts use calls; let-bound locals of rules stay.
  auto c = typecheck_test_run(g, "(check (= gm (Num 1))) (run-schedule (run :until (= hm gm)))");
  EXPECT_EQ(fact_text((*c)[0].facts[0]), "(= (gm ) (Num 1))");
  // The printed schedule has a seq around the run, although the source has none.
  EXPECT_EQ(schedule_text(*(*c)[1].schedule), "(seq (run :until (= (hm ) (gm ))))");
  auto local = typecheck_test_run(g, "(rule ((= e (Num 1))) ((let w (Num 2)) (union e w)))");
  // w is bound inside the rule, so it is no global and keeps its name in the union.
  EXPECT_EQ(action_text((*local)[0].rule->head[1]), "(union e w)");
}

TEST(EgraphTypecheck, RandomProgramsCheckAndCorruptedOnesFail) {
  // Well-typed terms over constructors of two e-class sorts and i64 check; replacing an integer
  // literal by a string gives Mismatch, dropping an argument gives Arity.
  const char* decls =
      "(sort A) (sort B) (constructor MkA (i64 B) A) (constructor MkB (A) B) (constructor Leaf () B)"
      " (constructor Num (i64) A)";
  // The fixed seed makes a failing trial come back with the same term when the test is run again.
  std::mt19937 rng(7);
  // Builds a random term of the asked sort as text. budget drops by one per call of term; once it
  // is used up only Num and Leaf are chosen, so the recursion ends. The generator is held by
  // reference, so each trial goes on with the same random stream and gets other terms.
  struct RandomTermGen {
    std::mt19937& rng;
    int budget;
    std::string term(char sort) {
      --budget;
      // One range serves two purposes: the digit of an i64 literal, and a choice in which values
      // below 6 pick the nested constructor. Literals are one digit long, and the corruption below
      // counts on that.
      std::uniform_int_distribution<int> pick(0, 9);
      if (sort == 'i') return std::to_string(pick(rng));
      if (sort == 'A') return budget > 0 && pick(rng) < 6 ? "(MkA " + term('i') + " " + term('B') + ")" : "(Num " + term('i') + ")";
      return budget > 0 && pick(rng) < 6 ? "(MkB " + term('A') + ")" : "(Leaf)";
    }
  };
  int checked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    RandomTermGen gen{rng, 40};
    // Odd trials ask for sort A and even ones for B, so both sorts occur at the top of a term.
    std::string t = gen.term(trial % 2 ? 'A' : 'B');
    EGraph g = new_egraph();
    ASSERT_TRUE(typecheck_test_run(g, decls).has_value());
    ASSERT_TRUE(typecheck_test_run(g, "(let v " + t + ")").has_value()) << t;
    // The same term is used in the query and in the action, which sends it through both ways of
    // flattening.
    ASSERT_TRUE(typecheck_test_run(g, "(rule ((= x " + t + ")) ((union x " + t + ")))").has_value()) << t;
    ++checked;
    // Corrupt: the first integer literal becomes a string.
    std::size_t at = t.find_first_of("0123456789");
    // Constructor names contain no digits, so the first digit is a literal, and replacing that one
    // character replaces it whole: (Num 4) becomes (Num "s"). A bare (Leaf) has no digit and skips
    // this step.
    if (at != std::string::npos) {
      std::string bad = t.substr(0, at) + "\"s\"" + t.substr(at + 1);
      EGraph g2 = new_egraph();
      ASSERT_TRUE(typecheck_test_run(g2, decls).has_value());
      auto r = typecheck_test_run(g2, "(let v " + bad + ")");
      ASSERT_FALSE(r.has_value()) << bad;
      // MkA and Num have one signature each, so the failure is a plain mismatch and not a list of
      // failed alternatives.
      EXPECT_EQ(r.error().type_errors.at(0).kind, TypeError::Kind::Mismatch) << bad;
    }
    // Corrupt: a MkA loses its second argument.
    std::size_t mk = t.find("(MkA ");
    if (mk != std::string::npos) {
      std::string bad = t.substr(0, mk) + "(MkA 1)" + t.substr(t.find(')', mk) + 1);
      // Cut the rest of the original MkA out by re-deriving the term: simplest is to replace
      // the whole call with a one-argument one.
      int depth = 0;
      // Finds the closing parenthesis of this MkA call by counting depth. In (MkA 3 (Leaf)) the
      // depth goes 1, 2, 1, 0, and end stops at the last character; the first ')' would close the
      // inner Leaf.
      std::size_t end = mk;
      for (; end < t.size(); ++end) {
        if (t[end] == '(') ++depth;
        if (t[end] == ')' && --depth == 0) break;
      }
      // What surrounds the call is kept, so the term stays well formed apart from the missing
      // argument: (MkB (MkA 3 (Leaf))) becomes (MkB (MkA 1)).
      bad = t.substr(0, mk) + "(MkA 1)" + t.substr(end + 1);
      EGraph g3 = new_egraph();
      ASSERT_TRUE(typecheck_test_run(g3, decls).has_value());
      auto r = typecheck_test_run(g3, "(let v " + bad + ")");
      ASSERT_FALSE(r.has_value()) << bad;
      EXPECT_EQ(r.error().type_errors.at(0).kind, TypeError::Kind::Arity) << bad;
    }
  }
  // A failed ASSERT leaves the test at once, so reaching 60 here means that the well-typed term of
  // each trial was accepted.
  EXPECT_EQ(checked, 60);
}

}  // namespace talvoro::egraph::typecheck_test
