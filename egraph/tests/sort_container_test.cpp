// The container sorts: Map, Vec, Set, MultiSet and function values.
#include <gtest/gtest.h>

#include "core.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "sort/containers.hpp"

namespace talvoro::egraph::sort_container_test {

namespace {

// A failed declaration is recorded with its error text but does not stop the test, and the engine
// is returned either way. A typing mistake in the declarations therefore shows up first here and
// then again where its sort is looked up.
EGraph container_engine(std::string_view declarations) {
  EGraph g = new_egraph();
  auto r = front_end_commands(g, std::nullopt, declarations);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return g;
}

// An empty string means that the program was accepted, so a comparison with "" below is a success
// check. Each call starts from a new engine, which is why every program declares the sorts it
// needs. Columns in the spans count from 1 and include both ends: the 39 characters of the
// vec-push declaration give 1:1-39.
std::string container_error(std::string_view program) {
  EGraph g = new_egraph();
  auto r = front_end_commands(g, std::nullopt, program);
  return r ? std::string() : r.error().to_string();
}

// The reference points into the sort table of g, so g has to outlive it. The lookup is by declared
// name, and a name missing from the table fails here instead of giving an empty sort.
const SortRef& container_sort(EGraph& g, const char* name) { return g.type_info.sorts.at(InternedSymbol(name)); }

// Calls one primitive directly, without going through program text. sort_names lists the argument
// sorts and then the result sort, so it is one longer than args: map-insert takes four names for
// three values. An empty optional means that the primitive gave no result, and callers that
// dereference it at once expect success.
std::optional<Value> container_apply(EGraph& g, const char* name, std::vector<const char*> sort_names,
                                     std::vector<Value> args, bool in_query = false) {
  std::vector<SortRef> sorts;
  for (const char* s : sort_names) sorts.push_back(container_sort(g, s));
  // The overload is picked from the name and the sorts, never from the values. This matters
  // because a name such as set-length is looked up by the container sort it is applied to, S or
  // SE.
  CallHead h = resolve_call_head(InternedSymbol(name), sorts, g.type_info);
  const SpecializedPrimitive& p = h.primitive();
  // A null engine pointer stands for evaluation inside a query. Primitives that are allowed only
  // in actions answer it with no result, which the in_query calls below check.
  return p.primitive->apply(args, p.input, p.output, in_query ? nullptr : &g);
}

Value container_i(int64_t v) { return i64_value(v); }

}  // namespace

TEST(EgraphContainers, PresortsAndReservedNames) {
  EGraph g = new_egraph();
  std::vector<std::string> presorts;
  for (const auto& [name, ctor] : g.type_info.presorts) presorts.push_back(name.str());
  // The comparison follows the iteration order of the table, so adding a presort or registering
  // them in another order changes this expectation.
  EXPECT_EQ(presorts, (std::vector<std::string>{"Map", "Set", "Vec", "UnstableFn", "MultiSet"}));
  EXPECT_TRUE(g.type_info.is_reserved_primitive_name(InternedSymbol("unstable-fn")));
  EXPECT_TRUE(g.type_info.is_reserved_primitive_name(InternedSymbol("unstable-app")));
  // No Vec sort is declared in this program, yet vec-push is already taken as a primitive name.
  EXPECT_EQ(container_error("(function vec-push (i64) i64 :no-merge)"),
            "In 1:1-39: (function vec-push (i64) i64 :no-merge)\nPrimitive vec-push already declared.");
  // Unlike vec-push, this name is free for a user function as long as no MultiSet sort has been
  // declared.
  EXPECT_EQ(container_error("(function multiset-pick (i64) i64 :no-merge)"), "");
  // Malformed declarations are refused as disallowed sorts.
  EXPECT_EQ(container_error("(sort M (Map i64))"),
            "In 1:14-16: i64\nSort M definition is disallowed: Map sort must have two sort names as arguments. Got i64");
  // With no argument to point at, the span falls back to the whole command and the text after
  // "Got" stays empty.
  EXPECT_EQ(container_error("(sort V (Vec))"),
            "In 1:1-14: (sort V (Vec))\nSort V definition is disallowed: Vec sort must have sort as argument. Got ");
  // An element sort has to be given by name. A nested form such as (Vec i64) is refused, so an
  // inner container must first be declared as a sort of its own.
  EXPECT_EQ(container_error("(sort V (Set (Vec i64)))"),
            "In 1:14-22: (Vec i64)\nSort V definition is disallowed: Set sort must have sort as argument. Got (Vec i64)");
  // The span marks just the first argument, at column 19, while the message lists both of them.
  EXPECT_EQ(container_error("(sort V (MultiSet 1 2))"),
            "In 1:19-19: 1\nSort V definition is disallowed: MultiSet sort must have sort as argument. Got 1 2");
  // The shape of this declaration is right, so the failure is an unknown sort and not a disallowed
  // definition.
  EXPECT_EQ(container_error("(sort V (Vec Nope))"), "In 1:14-17: Nope\nUndefined sort Nope");
  // UnstableFn wants a parenthesised list of input sorts and then the name of the output sort. A
  // bare E in first place fails as a missing list; in the next case the list is fine but 1 is no
  // sort name, and the span still points at the first argument.
  EXPECT_EQ(container_error("(sort E) (sort H (UnstableFn E E))"),
            "In 1:30-30: E\nSort H definition is disallowed: function sort must be called with list of input sorts");
  EXPECT_EQ(container_error("(sort E) (sort H (UnstableFn (E) 1))"),
            "In 1:30-32: (E)\nSort H definition is disallowed: function sort must be called with list of input args "
            "and output sort");
}

// A container may hold e-classes directly or hold containers of plain values, but not a container
// that itself holds e-classes. So (Map VI E) with VI a Vec of i64 passes, while (Map VE i64) with
// VE a Vec of E is refused.
TEST(EgraphContainers, NestingRules) {
  // Here the container of e-classes is the value sort of the map, where the third case has it as
  // the key sort. The check asks just for an error and leaves its wording open.
  EXPECT_NE(container_error("(sort E) (sort VE (Vec E)) (sort M (Map E VE))"), "");
  EXPECT_EQ(container_error("(sort E) (sort VI (Vec i64)) (sort M (Map VI E))"), "");
  EXPECT_EQ(container_error("(sort E) (sort VE (Vec E)) (sort M (Map VE i64))"),
            "In 1:41-42: VE\nSort M definition is disallowed: Maps nested with other EqSort containers are not allowed");
  EXPECT_EQ(container_error("(sort E) (sort VE (Vec E)) (sort VV (Vec VE))"),
            "In 1:42-43: VE\nSort VV definition is disallowed: Vectors nested with other EqSort containers are not "
            "allowed");
  EXPECT_EQ(container_error("(sort E) (sort SE (Set E)) (sort SS (Set SE))"),
            "In 1:42-43: SE\nSort SS definition is disallowed: Sets nested with other EqSort containers are not allowed");
  // SI holds plain integers, so a set of such sets is allowed.
  EXPECT_EQ(container_error("(sort SI (Set i64)) (sort SS (Set SI))"), "");
  EXPECT_EQ(container_error("(sort E) (sort SE (MultiSet E)) (sort SS (MultiSet SE))"),
            "In 1:52-53: SE\nSort SS definition is disallowed: Multisets nested with other EqSort containers are not "
            "allowed");
}

TEST(EgraphContainers, Maps) {
  EGraph g = container_engine("(sort E) (sort M (Map i64 i64)) (sort ME (Map i64 E))");
  // Inserting yields a new map and leaves the argument as it was; empty is reused for several maps
  // below and still has length 0 afterwards.
  auto ins = [&](Value m, int64_t k, int64_t v) {
    return *container_apply(g, "map-insert", {"M", "i64", "i64", "M"}, {m, container_i(k), container_i(v)});
  };
  Value empty = *container_apply(g, "map-empty", {"M"}, {});
  // Two maps built separately from the same entries must be the same Value. The rest of these
  // tests lean on that when they compare whole containers with EXPECT_EQ.
  EXPECT_EQ(ins(empty, 1, 2), ins(empty, 1, 2));
  Value m12 = ins(ins(empty, 1, 10), 2, 20);
  // The order of insertion must not show in the result, or two equal maps would count as different
  // values.
  EXPECT_EQ(m12, ins(ins(empty, 2, 20), 1, 10));
  EXPECT_EQ(ins(m12, 1, 10), m12);
  // Removing an absent key gives back the map unchanged. multiset-remove differs: it gives no
  // result for an absent element.
  EXPECT_EQ(*container_apply(g, "map-remove", {"M", "i64", "M"}, {m12, container_i(7)}), m12);
  EXPECT_EQ(i64_of(*container_apply(g, "map-length", {"M", "i64"}, {empty})), 0);
  EXPECT_EQ(i64_of(*container_apply(g, "map-get", {"M", "i64", "i64"}, {m12, container_i(2)})), 20);
  // A missing key gives no result instead of a default value.
  EXPECT_FALSE(container_apply(g, "map-get", {"M", "i64", "i64"}, {m12, container_i(3)}).has_value());
  // These predicates return Unit, so their answer lies in whether there is a result at all:
  // present for true, empty for false.
  EXPECT_TRUE(container_apply(g, "map-contains", {"M", "i64", "Unit"}, {m12, container_i(1)}).has_value());
  EXPECT_FALSE(container_apply(g, "map-not-contains", {"M", "i64", "Unit"}, {m12, container_i(1)}).has_value());
  TermDag dag;
  Extractor ex(g, dag);
  auto te = container_sort(g, "M")->extract_term(g, empty, ex, dag);
  EXPECT_EQ(te->first, 0u);
  EXPECT_EQ(dag.to_text(te->second), "(map-empty)");
  auto t12 = container_sort(g, "M")->extract_term(g, m12, ex, dag);
  // The entry with the smaller key is innermost. Since m12 equals the map built in the opposite
  // order, the term does not depend on how the map was filled.
  EXPECT_EQ(dag.to_text(t12->second), "(map-insert (map-insert (map-empty) 1 10) 2 20)");
  // Each integer literal costs 1 and the map-insert calls add nothing, so the keys 1 and 2 with
  // the values 10 and 20 give 4.
  EXPECT_EQ(t12->first, 4u);

  // Keys that are e-classes: after 3 and 5 are merged the map keeps the value bound to 5.
  EGraph h = container_engine("(sort E) (sort EM (Map E i64))");
  // Creates the classes 0 to 5, so that Value{3} and Value{5} are valid class ids. For an e-class
  // sort the Value carries the id itself.
  for (int i = 0; i < 6; ++i) h.union_find.make_set();
  Value m = *container_apply(h, "map-empty", {"EM"}, {});
  m = *container_apply(h, "map-insert", {"EM", "E", "i64", "EM"}, {m, Value{3}, container_i(30)});
  m = *container_apply(h, "map-insert", {"EM", "E", "i64", "EM"}, {m, Value{5}, container_i(50)});
  h.union_find.union_classes(3, 5);
  const SortRef& em = container_sort(h, "EM");
  // canonicalize_value rewrites its argument in place. Working on a copy keeps m with the stale
  // key 5, which the rebuild check below still needs.
  Value c = m;
  // Class 5 now stands for 3, so the entries 3 to 30 and 5 to 50 fall on one key. The length drops
  // to 1 and a lookup of 3 gives 50. The return value reports that something changed.
  EXPECT_TRUE(em->canonicalize_value(c, h.union_find));
  EXPECT_EQ(i64_of(*container_apply(h, "map-length", {"EM", "i64"}, {c})), 1);
  EXPECT_EQ(i64_of(*container_apply(h, "map-get", {"EM", "E", "i64"}, {c, Value{3}})), 50);
  // A second pass finds nothing left to replace and returns false, so the result can serve as a
  // "changed" signal.
  EXPECT_FALSE(em->canonicalize_value(c, h.union_find));
  // rebuild is an action primitive: in a query it gives no result.
  EXPECT_FALSE(container_apply(h, "rebuild", {"EM", "EM"}, {m}, true).has_value());
  // Run as an action on the stale map, rebuild has to reach the same Value as canonicalize_value
  // did.
  EXPECT_EQ(*container_apply(h, "rebuild", {"EM", "EM"}, {m}), c);
  // Visiting the e-classes of a map from i64 to E calls the visitor once per entry.
  int visits = 0;
  EGraph k = container_engine("(sort E) (sort IM (Map i64 E))");
  k.union_find.make_set();
  Value im = *container_apply(k, "map-empty", {"IM"}, {});
  // Both keys map to the same class 0. A visitor that skipped repeated classes would count 1, so
  // this setup is what makes the expected count of 2 meaningful.
  for (int64_t key : {1, 2}) im = *container_apply(k, "map-insert", {"IM", "i64", "E", "IM"}, {im, container_i(key), Value{0}});
  container_sort(k, "IM")->visit_eq_values(im, [&](const SortRef& s, Value) {
    EXPECT_EQ(s->name().text(), "E");
    ++visits;
  });
  EXPECT_EQ(visits, 2);
  // The answer follows the element sorts: a map from i64 to E holds e-classes, a map from i64 to
  // i64 does not.
  EXPECT_TRUE(container_sort(k, "IM")->holds_eq_values());
  EXPECT_FALSE(container_sort(g, "M")->holds_eq_values());
}

TEST(EgraphContainers, Vecs) {
  EGraph g = container_engine("(sort E) (sort V (Vec i64)) (sort VE (Vec E))");
  // vec-of takes any number of arguments, so the sort list is built alongside the values, with the
  // result sort last. An empty xs leaves just "V", which calls vec-of without arguments.
  auto of = [&](std::vector<int64_t> xs) {
    std::vector<Value> args;
    std::vector<const char*> sorts;
    for (int64_t x : xs) {
      args.push_back(container_i(x));
      sorts.push_back("i64");
    }
    sorts.push_back("V");
    return *container_apply(g, "vec-of", sorts, args);
  };
  Value empty = *container_apply(g, "vec-empty", {"V"}, {});
  EXPECT_EQ(of({}), empty);
  // Popping an empty vector returns it unchanged and is not a failure, unlike reading past the
  // end.
  EXPECT_EQ(*container_apply(g, "vec-pop", {"V", "V"}, {empty}), empty);
  Value v = of({1, 1, 2});
  EXPECT_EQ(i64_of(*container_apply(g, "vec-length", {"V", "i64"}, {v})), 3);
  // Valid indices for {1, 1, 2} are 0 to 2; -1 and 3 lie just outside at either end.
  for (int64_t bad : {-1, 3})
    EXPECT_FALSE(container_apply(g, "vec-get", {"V", "i64", "i64"}, {v, container_i(bad)}).has_value());
  EXPECT_EQ(i64_of(*container_apply(g, "vec-get", {"V", "i64", "i64"}, {v, container_i(2)})), 2);
  EXPECT_EQ(*container_apply(g, "vec-append", {"V", "V", "V"}, {empty, v}), v);
  // vec-append joins any number of vectors in argument order, and an empty one in the middle adds
  // nothing.
  EXPECT_EQ(*container_apply(g, "vec-append", {"V", "V", "V", "V"}, {v, empty, v}), of({1, 1, 2, 1, 1, 2}));
  EXPECT_EQ(*container_apply(g, "vec-set", {"V", "i64", "i64", "V"}, {v, container_i(0), container_i(9)}), of({9, 1, 2}));
  // The argument is a position, as with vec-set: dropping index 1 from {1, 1, 2} leaves {1, 2}.
  EXPECT_EQ(*container_apply(g, "vec-remove", {"V", "i64", "V"}, {v, container_i(1)}), of({1, 2}));
  for (int64_t bad : {-1, 3}) {
    EXPECT_FALSE(container_apply(g, "vec-set", {"V", "i64", "i64", "V"}, {v, container_i(bad), container_i(0)}));
    EXPECT_FALSE(container_apply(g, "vec-remove", {"V", "i64", "V"}, {v, container_i(bad)}));
  }
  EXPECT_TRUE(container_apply(g, "vec-contains", {"V", "i64", "Unit"}, {v, container_i(2)}).has_value());
  EXPECT_FALSE(container_apply(g, "vec-not-contains", {"V", "i64", "Unit"}, {v, container_i(2)}).has_value());
  TermDag dag;
  Extractor ex(g, dag);
  auto te = container_sort(g, "V")->extract_term(g, empty, ex, dag);
  EXPECT_EQ(dag.to_text(te->second), "(vec-empty)");
  EXPECT_EQ(te->first, 0u);
  auto t1 = container_sort(g, "V")->extract_term(g, of({7}), ex, dag);
  // A non-empty vector becomes one flat vec-of call, where a map becomes nested inserts. The cost
  // is that of the single element.
  EXPECT_EQ(dag.to_text(t1->second), "(vec-of 7)");
  EXPECT_EQ(t1->first, 1u);
  // E-class elements keep their positions when merged.
  for (int i = 0; i < 6; ++i) g.union_find.make_set();
  Value ve = *container_apply(g, "vec-of", {"E", "E", "VE"}, {Value{3}, Value{5}});
  g.union_find.union_classes(3, 5);
  Value c = ve;
  EXPECT_TRUE(container_sort(g, "VE")->canonicalize_value(c, g.union_find));
  // After the merge both positions hold class 3 and the length stays 2. A set with the same two
  // elements would shrink to one.
  EXPECT_EQ(c, *container_apply(g, "vec-of", {"E", "E", "VE"}, {Value{3}, Value{3}}));
  EXPECT_EQ(container_sort(g, "VE")->term_head_name(c).text(), "vec-of");
}

TEST(EgraphContainers, Sets) {
  EGraph g = container_engine("(sort E) (sort S (Set i64)) (sort SE (Set E))");
  auto of = [&](std::vector<int64_t> xs) {
    std::vector<Value> args;
    std::vector<const char*> sorts;
    for (int64_t x : xs) {
      args.push_back(container_i(x));
      sorts.push_back("i64");
    }
    sorts.push_back("S");
    return *container_apply(g, "set-of", sorts, args);
  };
  // Repeats are dropped and the order given is forgotten, so {3, 1, 3} and {1, 3} are one value.
  EXPECT_EQ(of({3, 1, 3}), of({1, 3}));
  EXPECT_EQ(of({}), *container_apply(g, "set-empty", {"S"}, {}));
  EXPECT_EQ(i64_of(*container_apply(g, "set-length", {"S", "i64"}, {of({2, 1, 2})})), 2);
  // Elements are ordered by their bits as unsigned words: -1 comes last.
  Value s = of({-1, 0, 5});
  // set-get reads by position in the stored order, not in the order given: s was built with -1
  // first, yet index 0 yields 0. Indices outside 0 to 2 give no result.
  auto get = [&](int64_t i) { return container_apply(g, "set-get", {"S", "i64", "i64"}, {s, container_i(i)}); };
  EXPECT_EQ(i64_of(*get(0)), 0);
  EXPECT_EQ(i64_of(*get(1)), 5);
  EXPECT_EQ(i64_of(*get(2)), -1);
  EXPECT_FALSE(get(3).has_value());
  EXPECT_FALSE(get(-1).has_value());
  // Inserting an element that is present and removing one that is absent both return the same set.
  EXPECT_EQ(*container_apply(g, "set-insert", {"S", "i64", "S"}, {s, container_i(5)}), s);
  EXPECT_EQ(*container_apply(g, "set-remove", {"S", "i64", "S"}, {s, container_i(7)}), s);
  // The two sets share just the element 2, so each difference, the union and the intersection have
  // different contents and a mix-up of operations or operands shows.
  Value a = of({1, 2}), b = of({2, 3});
  auto bin = [&](const char* op, Value x, Value y) { return *container_apply(g, op, {"S", "S", "S"}, {x, y}); };
  EXPECT_EQ(bin("set-diff", a, b), of({1}));
  EXPECT_EQ(bin("set-diff", b, a), of({3}));
  EXPECT_EQ(bin("set-union", a, b), bin("set-union", b, a));
  EXPECT_EQ(bin("set-intersect", a, b), of({2}));
  EXPECT_EQ(bin("set-intersect", a, of({})), of({}));
  EXPECT_EQ(bin("set-diff", a, of({})), a);
  EXPECT_TRUE(container_apply(g, "set-contains", {"S", "i64", "Unit"}, {a, container_i(1)}).has_value());
  EXPECT_FALSE(container_apply(g, "set-not-contains", {"S", "i64", "Unit"}, {a, container_i(1)}).has_value());
  // E-class elements merge; the extracted set costs the sum of its elements'.
  for (int i = 0; i < 6; ++i) g.union_find.make_set();
  Value se = *container_apply(g, "set-of", {"E", "E", "E", "SE"}, {Value{3}, Value{4}, Value{5}});
  TermDag dag;
  Extractor ex(g, dag);
  // No class has a cost yet. One element without a term is enough to leave the whole set without
  // one.
  EXPECT_FALSE(container_sort(g, "SE")->extract_term(g, se, ex, dag).has_value());
  // The costs are filled in by hand, keyed by class id, in place of a real extraction. They add up
  // to 1 + 2 + 3 = 6, with nothing added for set-of.
  ex.costs[3] = {1, dag.make_app(InternedSymbol("A"), {})};
  ex.costs[4] = {2, dag.make_app(InternedSymbol("B"), {})};
  ex.costs[5] = {3, dag.make_app(InternedSymbol("C"), {})};
  auto t = container_sort(g, "SE")->extract_term(g, se, ex, dag);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->first, 6u);
  EXPECT_EQ(dag.to_text(t->second), "(set-of (A) (B) (C))");
  auto te = container_sort(g, "S")->extract_term(g, of({}), ex, dag);
  // An empty set is written as a set-of call without arguments, while empty maps and vectors use
  // their own map-empty and vec-empty.
  EXPECT_EQ(dag.to_text(te->second), "(set-of)");
  EXPECT_EQ(te->first, 0u);
  // The merge has to come after the extraction above, which needs three separate classes. Now 3,
  // 4, 5 becomes 3, 4 and the length falls to 2.
  g.union_find.union_classes(3, 5);
  Value c = se;
  EXPECT_TRUE(container_sort(g, "SE")->canonicalize_value(c, g.union_find));
  EXPECT_EQ(*container_apply(g, "set-length", {"SE", "i64"}, {c}), container_i(2));
  EXPECT_FALSE(container_sort(g, "SE")->canonicalize_value(c, g.union_find));
}

TEST(EgraphContainers, MultiSets) {
  // F is declared ahead of MS on purpose, as unstable-multiset-map further down depends on that
  // order.
  EGraph g = container_engine(
      "(sort E) (sort F (UnstableFn (i64) i64)) (sort MS (MultiSet i64)) (sort ME (MultiSet E))");
  auto of = [&](std::vector<int64_t> xs) {
    std::vector<Value> args;
    std::vector<const char*> sorts;
    for (int64_t x : xs) {
      args.push_back(container_i(x));
      sorts.push_back("i64");
    }
    sorts.push_back("MS");
    return *container_apply(g, "multiset-of", sorts, args);
  };
  Value m = of({1, 1, 2});
  // The length counts copies, so two 1s and one 2 make 3.
  EXPECT_EQ(i64_of(*container_apply(g, "multiset-length", {"MS", "i64"}, {m})), 3);
  EXPECT_EQ(m, *container_apply(g, "multiset-insert", {"MS", "i64", "MS"}, {of({1, 2}), container_i(1)}));
  EXPECT_EQ(m, of({2, 1, 1}));
  // One call takes away a single copy, leaving the other 1 in place.
  EXPECT_EQ(*container_apply(g, "multiset-remove", {"MS", "i64", "MS"}, {of({1, 1}), container_i(1)}), of({1}));
  EXPECT_FALSE(container_apply(g, "multiset-remove", {"MS", "i64", "MS"}, {of({1}), container_i(3)}).has_value());
  // 0 is neither the first element given nor the signed minimum. It is the smallest when the bits
  // are read as unsigned, where -1 is the largest. An empty multiset has nothing to pick and gives
  // no result.
  EXPECT_EQ(i64_of(*container_apply(g, "multiset-pick", {"MS", "i64"}, {of({5, -1, 0})})), 0);
  EXPECT_FALSE(container_apply(g, "multiset-pick", {"MS", "i64"}, {of({})}).has_value());
  auto sum = [&](Value x, Value y) { return *container_apply(g, "multiset-sum", {"MS", "MS", "MS"}, {x, y}); };
  // Summing adds the counts of each element: one 1 plus one 1 and one 2 gives {1, 1, 2}, in either
  // operand order.
  EXPECT_EQ(sum(of({1}), of({1, 2})), m);
  EXPECT_EQ(sum(of({1, 2}), of({1})), m);
  // An element held twice is listed twice, so callers see one entry per copy.
  EXPECT_EQ(container_sort(g, "MS")->contained_values(of({7, 7})).size(), 2u);
  // A function value sending everything to 7, mapped over three distinct elements.
  Value seven = *container_apply(g, "unstable-fn", {"String", "i64", "F"},
                                 {string_value(InternedSymbol("max")), container_i(7)});
  Value mapped = *container_apply(g, "unstable-multiset-map", {"F", "MS", "MS"}, {seven, of({1, 2, 3})});
  EXPECT_EQ(mapped, of({7, 7, 7}));
  EXPECT_FALSE(container_apply(g, "unstable-multiset-map", {"F", "MS", "MS"}, {seven, of({1})}, true).has_value());
  // The map primitive exists only for multisets declared after a fitting function sort.
  EGraph before = container_engine("(sort MS (MultiSet i64)) (sort F (UnstableFn (i64) i64))");
  EXPECT_TRUE(before.type_info.primitives_of(InternedSymbol("unstable-multiset-map")).empty());
  EXPECT_EQ(g.type_info.primitives_of(InternedSymbol("unstable-multiset-map")).size(), 1u);
  // Merged e-classes merge their counts; the extracted term repeats an element by its count.
  for (int i = 0; i < 6; ++i) g.union_find.make_set();
  // Class 3 has one copy and class 5 has two. Merging them must give three copies of 3, not let
  // one count replace the other.
  Value me = *container_apply(g, "multiset-of", {"E", "E", "E", "ME"}, {Value{3}, Value{5}, Value{5}});
  g.union_find.union_classes(3, 5);
  Value c = me;
  EXPECT_TRUE(container_sort(g, "ME")->canonicalize_value(c, g.union_find));
  EXPECT_EQ(c, *container_apply(g, "multiset-of", {"E", "E", "E", "ME"}, {Value{3}, Value{3}, Value{3}}));
  TermDag dag;
  Extractor ex(g, dag);
  // Only the representative needs a cost, because c is already canonical. Three copies at 2 each
  // give the 6 checked below.
  ex.costs[3] = {2, dag.make_app(InternedSymbol("a"), {})};
  auto t = container_sort(g, "ME")->extract_term(g, c, ex, dag);
  EXPECT_EQ(dag.to_text(t->second), "(multiset-of (a) (a) (a))");
  EXPECT_EQ(t->first, 6u);
}

TEST(EgraphContainers, FunctionValues) {
  EGraph g = container_engine(
      "(sort E) (sort F2 (UnstableFn (E E) E)) (sort G (UnstableFn () E)) (sort FI (UnstableFn (i64) i64))"
      " (sort FO (UnstableFn (i64) E)) (constructor Add (E E) E)");
  // The cast is unchecked; it holds because F2 was declared through UnstableFn.
  auto& f2 = static_cast<FunctionSort&>(*container_sort(g, "F2"));
  EXPECT_EQ(f2.inputs().size(), 2u);
  EXPECT_EQ(static_cast<FunctionSort&>(*container_sort(g, "G")).inputs().size(), 0u);
  EXPECT_TRUE(f2.holds_eq_values());
  // An e-class output alone does not count. FO returns E but takes i64 and answers false, while F2
  // takes E and answers true.
  EXPECT_FALSE(container_sort(g, "FO")->holds_eq_values());
  // A primitive's function value, applied with unstable-app.
  Value plus1 = *container_apply(g, "unstable-fn", {"String", "i64", "FI"}, {string_value(InternedSymbol("+")), container_i(1)});
  EXPECT_EQ(plus1, *container_apply(g, "unstable-fn", {"String", "i64", "FI"}, {string_value(InternedSymbol("+")), container_i(1)}));
  EXPECT_EQ(i64_of(*container_apply(g, "unstable-app", {"FI", "i64", "i64"}, {plus1, container_i(2)})), 3);
  EXPECT_FALSE(container_apply(g, "unstable-app", {"FI", "i64", "i64"}, {plus1, container_i(2)}, true).has_value());
  TermDag dag;
  Extractor ex(g, dag);
  auto t = container_sort(g, "FI")->extract_term(g, plus1, ex, dag);
  EXPECT_EQ(dag.to_text(t->second), "(unstable-fn \"+\" 1)");
  // The function itself counts 1 and each captured value adds its own cost, so "+" with a captured
  // 1 costs 2 and the bare not-i64 below costs 1.
  EXPECT_EQ(t->first, 2u);
  Value bare = *container_apply(g, "unstable-fn", {"String", "FI"}, {string_value(InternedSymbol("not-i64"))});
  auto tb = container_sort(g, "FI")->extract_term(g, bare, ex, dag);
  EXPECT_EQ(dag.to_text(tb->second), "(unstable-fn \"not-i64\")");
  EXPECT_EQ(tb->first, 1u);
  // Nothing is captured, so the argument goes straight to the bitwise complement, which turns 0
  // into -1.
  EXPECT_EQ(i64_of(*container_apply(g, "unstable-app", {"FI", "i64", "i64"}, {bare, container_i(0)})), -1);
  // Captured e-classes canonicalise.
  for (int i = 0; i < 4; ++i) g.union_find.make_set();
  auto& fo = static_cast<FunctionSort&>(*container_sort(g, "FO"));
  (void)fo;
  EGraph h = container_engine("(sort E) (sort FE (UnstableFn (E) E)) (constructor Add (E E) E)");
  for (int i = 0; i < 4; ++i) h.union_find.make_set();
  // Captures class 1 as the first argument of Add. Merging 0 and 1 makes 0 the representative, so
  // the canonical value has to equal one built directly on class 0.
  Value add1 = *container_apply(h, "unstable-fn", {"String", "E", "FE"}, {string_value(InternedSymbol("Add")), Value{1}});
  h.union_find.union_classes(0, 1);
  Value c = add1;
  EXPECT_TRUE(container_sort(h, "FE")->canonicalize_value(c, h.union_find));
  EXPECT_FALSE(container_sort(h, "FE")->canonicalize_value(c, h.union_find));
  EXPECT_EQ(c, *container_apply(h, "unstable-fn", {"String", "E", "FE"}, {string_value(InternedSymbol("Add")), Value{0}}));
  // The type checker: a named function fixes the captured sorts and must fit the function sort.
  EXPECT_EQ(container_error("(sort E) (sort FE (UnstableFn (E) E)) (constructor Add (E E) E) (constructor Z () E)"
                            " (let f (unstable-fn \"Add\" (Z)))"),
            "");
  // Nothing is captured and FE passes one argument, but Add needs two, so the counts do not fit.
  EXPECT_EQ(container_error("(sort E) (sort FE (UnstableFn (E) E)) (constructor Add (E E) E)"
                            " (let f (unstable-fn \"Add\"))"),
            "In 1:72-90: (unstable-fn \"Add\")\nArity mismatch, expected 2 args: (unstable-fn \"Add\")");
  // Capturing one argument settles the count, which leaves the output sorts to disagree: Add
  // yields E where the function sort promises i64.
  EXPECT_EQ(container_error("(sort E) (sort FE (UnstableFn (E) i64)) (constructor Add (E E) E) (constructor Z () E)"
                            " (let f (unstable-fn \"Add\" (Z)))"),
            "Function type mismatch: expected E => i64, actual E => E");
}

TEST(EgraphContainers, TypeCheckingOverContainerPrimitives) {
  // No sort is written next to set-of or set-get; with a single set sort over i64 the checker can
  // work them out.
  EGraph g = container_engine("(sort IntSet (Set i64)) (let s (set-of 1 2 3)) (let x (set-get s 0))");
  EXPECT_EQ(g.type_info.global_sorts.at(InternedSymbol("s"))->name().text(), "IntSet");
  EXPECT_EQ(g.type_info.global_sorts.at(InternedSymbol("x"))->name().text(), "i64");
  // A second set sort over i64 leaves set-of undecided until its result sort is fixed elsewhere.
  EXPECT_EQ(container_error("(sort A (Set i64)) (sort B (Set i64)) (let s (set-of 1 2))"),
            "In 1:46-57: (set-of 1 2)\nFailed to infer a type for: $set-of0");
  EXPECT_EQ(container_error("(sort A (Set i64)) (sort B (Set i64)) (function f () B :no-merge)"
                            " (set (f) (set-of 1 2))"),
            "");
  // One container sort is declared in g, and it brings one rebuild overload.
  EXPECT_EQ(g.type_info.primitives_of(InternedSymbol("rebuild")).size(), 1u);
}

}  // namespace talvoro::egraph::sort_container_test
