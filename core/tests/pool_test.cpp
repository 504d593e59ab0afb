// The expression pool: interning, canonical forms of single nodes, derived facts, id checks
// and concurrent interning.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

// Every operator new of this test program is counted per thread, so that a test can show that
// a piece of code allocates nothing through it. The replacements allocate with malloc and free
// with free, which the compiler cannot see pairs up once new and delete are both replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local std::uint64_t t_new_calls = 0;
}  // namespace
void* operator new(std::size_t n) {
  ++t_new_calls;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  ++t_new_calls;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++t_new_calls;
  return std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  ++t_new_calls;
  return std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace talvoro::pool_test {
namespace {

// prefix followed by the decimal digits of i.
std::string numbered(std::string prefix, long i) {
  prefix += std::to_string(i);
  return prefix;
}

constexpr const char* kOutOfRange = "ExprPool: ExprId out of range";
const std::string kInfinityName = "\xE2\x88\x9E";

ExprId pool_sym(const ExprPool& p, std::string name, Domain d = Domain::Real, bool comm = true) {
  return p.intern(node::Symbol{std::move(name), d, comm});
}
ExprId pool_int(const ExprPool& p, long v) { return p.intern(node::Integer{BigInt(v)}); }
ExprId pool_flt(const ExprPool& p, std::uint32_t prec, double v) {
  return p.intern(node::Float{BigFloat::from_f64(prec, v)});
}

// Runs `f` and expects the fatal assertion with exactly `text`.
template <class F>
void expect_fatal(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected the fatal assertion \"" << text << "\"";
  } catch (const FatalAssertion& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST(PoolIntern, EqualNodesShareOneIdAndAreStoredOnce) {
  ExprPool p;
  const ExprId x = pool_sym(p, "x");
  const ExprId y = pool_sym(p, "y");
  const ExprId f1 = p.intern(node::Func{"f", {x, y}});
  const std::uint64_t len = p.len();
  // Built from fresh buffers: the text and the list are different objects with equal content.
  std::string name = "f";
  IdList args{x, y};
  EXPECT_EQ(p.intern(node::Func{name, args}), f1);
  EXPECT_EQ(pool_sym(p, std::string("x")), x);
  EXPECT_EQ(p.len(), len);
  EXPECT_EQ(x, 0u);  // ids are creation positions, from 0
  EXPECT_EQ(y, 1u);
}

// A tally counts the nodes a thread interns while it is open, each once, found or stored: the
// same work measures the same in a pool that already held its nodes as in a fresh one.
TEST(PoolIntern, TalliesCountEveryNodeInternedOnceWhateverThePoolHeld) {
  auto work = [](const ExprPool& p) {
    const ExprId x = pool_sym(p, "x");
    const ExprId y = pool_sym(p, "y");
    const ExprId f = p.intern(node::Func{"f", {x, y, x}});
    p.intern(node::Mul{{x, y}});
    p.intern(node::Func{"f", {x, y, x}});  // again: counted once
    return f;
  };
  ExprPool fresh, used;
  work(used);  // the nodes are there before the tally opens
  std::uint64_t nodes[2], bytes[2];
  const ExprPool* pools[2] = {&fresh, &used};
  for (int i = 0; i < 2; ++i) {
    const ExprPool& p = *pools[i];
    ExprPool::InternTally tally(p);
    EXPECT_EQ(p.open_tally(), &tally);
    EXPECT_EQ(work_nodes(p), 0u);
    work(p);
    nodes[i] = work_nodes(p);
    bytes[i] = work_bytes(p);
    {
      // An inner tally counts what it sees; the outer one sees nothing of it.
      ExprPool::InternTally inner(p);
      pool_sym(p, "z");
      work(p);
      EXPECT_EQ(inner.nodes(), nodes[i] + 1);
    }
    EXPECT_EQ(work_nodes(p), nodes[i]);
    // Another thread's interning is its own.
    std::thread([&p] { pool_sym(p, "w"); }).join();
    EXPECT_EQ(work_nodes(p), nodes[i]);
  }
  EXPECT_EQ(nodes[0], 4u);  // x, y, f(x, y, x), x·y
  EXPECT_EQ(nodes[1], nodes[0]);
  EXPECT_EQ(bytes[1], bytes[0]);
  EXPECT_GT(bytes[0], 4u * 16u);  // the slots, and the child list of f
  // Closed, the measures are the pool's own.
  EXPECT_EQ(fresh.open_tally(), nullptr);
  EXPECT_EQ(work_nodes(fresh), fresh.len());
  EXPECT_EQ(work_bytes(fresh), fresh.memory_bytes());
}

TEST(PoolIntern, FieldsThatTellNodesApart) {
  ExprPool p;
  const ExprId x = pool_sym(p, "x");
  const ExprId y = pool_sym(p, "y");
  // Each row: two nodes that differ in one field only.
  struct Row {
    const char* what;
    ExprNode a, b;
  };
  std::vector<Row> rows;
  rows.push_back({"domain", node::Symbol{"s", Domain::Real, true}, node::Symbol{"s", Domain::Integer, true}});
  rows.push_back({"commutative", node::Symbol{"s", Domain::Real, true}, node::Symbol{"s", Domain::Real, false}});
  rows.push_back({"child order", node::Add{{y, x}}, node::Add{{x, y}}});
  rows.push_back({"Add vs Mul", node::Add{{x, y}}, node::Mul{{x, y}}});
  rows.push_back({"func name", node::Func{"f", {x}}, node::Func{"g", {x}}});
  rows.push_back({"predicate kind", node::Predicate{PredicateKind::Lt, {x, y}},
                  node::Predicate{PredicateKind::Le, {x, y}}});
  rows.push_back({"Forall vs Exists", node::Forall{x, y}, node::Exists{x, y}});
  rows.push_back({"float precision", node::Float{BigFloat::from_f64(53, 1.0)},
                  node::Float{BigFloat::from_f64(100, 1.0)}});
  rows.push_back({"integer value", node::Integer{BigInt(2)}, node::Integer{BigInt(-2)}});
  rows.push_back({"piecewise default", node::Piecewise{{{x, y}}, x}, node::Piecewise{{{x, y}}, y}});
  for (auto& r : rows) {
    const ExprId a = p.intern(r.a);
    const ExprId b = p.intern(r.b);
    EXPECT_NE(a, b) << r.what;
    EXPECT_EQ(p.intern(std::move(r.a)), a) << r.what;
  }
  // Stored as given: no reordering of an Add interned directly.
  const auto yx = p.args(p.intern(node::Add{{y, x}}));
  EXPECT_EQ(IdList(yx.begin(), yx.end()), (IdList{y, x}));
}

// The interning map keeps the low half of a node's payload word and, when the high half is
// small, the high half itself in the table entry, and then takes a matching entry for the node
// without reading it. Nodes that agree in the low half and differ only in the high half or the
// kind must stay apart, on both sides of that bound, and every one must still be found after
// the table has been rebuilt many times over.
TEST(PoolIntern, NodesSharingAPayloadHalfStayApartThroughGrowth) {
  ExprPool p;
  const ExprId a = pool_sym(p, "a");
  const ExprId b = pool_sym(p, "b");
  // Small integers are stored as 2v + 1: these share low halves in pairs (v and v + 2^31) and
  // have high halves below, at and above 2^26 (v near 2^57), negative ones included.
  const std::int64_t big = std::int64_t{1} << 57;
  const std::vector<std::int64_t> values{0, 1, -1, 2147483647, 2147483648, 2147483649, -2147483648, -2147483649,
                                         4294967296, big - 1, big, big + 2147483648, -big, -big - 1,
                                         (std::int64_t{1} << 61) + 5, -(std::int64_t{1} << 61) + 5};
  std::vector<ExprId> ints;
  for (std::int64_t v : values) ints.push_back(p.intern_integer(v));
  // Binary nodes with the same first child and kinds that differ, and a unary function.
  std::vector<ExprId> nodes = ints;
  for (NodeKind k : {NodeKind::Add, NodeKind::Mul, NodeKind::Pow})
    for (ExprId c : {a, b, ints[3]}) {
      const ExprId pair[2] = {a, c};
      nodes.push_back(p.intern(k, pair));
    }
  nodes.push_back(p.intern(node::Func{"f", {a}}));
  nodes.push_back(p.intern(node::Func{"g", {a}}));
  // Enough further nodes to grow every shard's table several times.
  std::vector<ExprId> filler;
  for (std::int64_t i = 0; i < 200000; ++i) {
    const ExprId n = p.intern_integer(i * 7919 - 1000000);
    const ExprId pair[2] = {n, i % 2 ? a : b};
    filler.push_back(p.intern(NodeKind::Mul, pair));
  }
  std::vector<ExprId> sorted = nodes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two keys share an id";
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(p.intern_integer(values[i]), ints[i]) << values[i];
    const IntRef r = p.integer(ints[i]);
    ASSERT_TRUE(r.is_small());
    EXPECT_EQ(r.small_value(), values[i]);
  }
  const std::uint64_t len = p.len();
  for (ExprId id : nodes) EXPECT_EQ(p.intern(p.get_node_clone(id)), id);
  for (ExprId id : filler) ASSERT_EQ(p.intern(p.get_node_clone(id)), id);
  EXPECT_EQ(p.len(), len);
}

TEST(PoolIntern, CanonicalFormsOfSingleNodes) {
  ExprPool p;
  const ExprId x = pool_sym(p, "x");

  // A rational with denominator 1 is the integer.
  BigRat six(BigInt(6));
  EXPECT_EQ(p.intern(node::Rational{six}), pool_int(p, 6));
  EXPECT_EQ(p.kind(p.intern(node::Rational{BigRat::from_i64(12, 2)})), NodeKind::Integer);

  // Empty and one-child sums and products store nothing of their own kind.
  const std::uint64_t before = p.len();
  const ExprId zero = p.intern(node::Add{{}});
  EXPECT_EQ(zero, pool_int(p, 0));
  const ExprId one = p.intern(node::Mul{{}});
  EXPECT_EQ(one, pool_int(p, 1));
  EXPECT_EQ(p.len(), before + 2);  // just the two integers
  EXPECT_EQ(p.intern(node::Add{{x}}), x);
  EXPECT_EQ(p.intern(node::Mul{{x}}), x);
  EXPECT_EQ(p.len(), before + 2);
  for (ExprId id = 0; id < p.len(); ++id) {
    EXPECT_NE(p.kind(id), NodeKind::Add);
    EXPECT_NE(p.kind(id), NodeKind::Mul);
  }
}

TEST(PoolIntern, FloatZeroAndNaNLoseTheirSign) {
  ExprPool p;
  // The negative value is interned first, so the stored entry is the canonicalised one.
  for (std::uint32_t prec : {2u, 53u, 200u}) {
    const ExprId nz = pool_flt(p, prec, -0.0);
    const BigFloat& stored = p.float_value(nz);
    EXPECT_TRUE(stored.is_zero());
    EXPECT_FALSE(stored.sign_bit()) << prec;
    EXPECT_EQ(stored.prec(), prec);
    EXPECT_EQ(pool_flt(p, prec, 0.0), nz);

    BigFloat neg_nan(prec);  // NaN
    mpfr_setsign(neg_nan.get(), neg_nan.get(), 1, MPFR_RNDN);
    ASSERT_TRUE(neg_nan.sign_bit());
    const ExprId nan = p.intern(node::Float{neg_nan});
    EXPECT_TRUE(p.float_value(nan).is_nan());
    EXPECT_FALSE(p.float_value(nan).sign_bit()) << prec;
    EXPECT_EQ(p.intern(node::Float{BigFloat(prec)}), nan);
  }
  // Precision is part of the node, for NaN, zero and regular values alike; infinities keep sign.
  EXPECT_NE(p.intern(node::Float{BigFloat(53)}), p.intern(node::Float{BigFloat(54)}));
  EXPECT_NE(pool_flt(p, 53, 0.0), pool_flt(p, 54, 0.0));
  EXPECT_NE(pool_flt(p, 53, 1.0), pool_flt(p, 100, 1.0));
  EXPECT_NE(pool_flt(p, 53, INFINITY), pool_flt(p, 53, -INFINITY));
  EXPECT_EQ(pool_flt(p, 53, -INFINITY), pool_flt(p, 53, -INFINITY));
  EXPECT_NE(pool_flt(p, 53, 1.5), pool_flt(p, 53, -1.5));
}

TEST(PoolIntern, CloneCopiesPayloadsAndReinterningInIdOrderReproducesIds) {
  ExprPool p;
  const ExprId x = pool_sym(p, "x", Domain::Positive);
  const ExprId big = p.intern(node::Integer{*BigInt::parse_decimal("-123456789012345678901234567890")});
  const ExprId q = p.intern(node::Rational{BigRat::from_i64(-3, 7)});
  const ExprId f = pool_flt(p, 300, 0.1);
  const ExprId nan = p.intern(node::Float{BigFloat(77)});
  const ExprId s = p.intern(node::Add{{x, big, q, f, nan}});
  p.intern(node::Piecewise{{{p.intern(node::Predicate{PredicateKind::Gt, {x, big}}), s}}, q});
  p.intern(node::RootSum{s, x, p.intern(node::Func{"log", {x}})});
  p.intern(node::BigO{p.intern(node::Pow{x, q})});
  p.intern(node::Exists{x, p.intern(node::Predicate{PredicateKind::True, {}})});

  ExprNode copy = p.get_node_clone(f);
  EXPECT_EQ(std::get<node::Float>(copy).value.prec(), 300u);
  EXPECT_TRUE(std::get<node::Float>(p.get_node_clone(nan)).value.is_nan());

  ExprPool fresh;
  for (ExprId id = 0; id < p.len(); ++id) EXPECT_EQ(fresh.intern(p.get_node_clone(id)), id);
  EXPECT_EQ(fresh.len(), p.len());
}

TEST(PoolFacts, DepthAndFlagsByKind) {
  ExprPool p;
  const ExprId x = pool_sym(p, "x");
  const ExprId pos = pool_sym(p, "p", Domain::Positive);
  const ExprId nz = pool_sym(p, "n", Domain::NonZero);
  const ExprId nn = pool_sym(p, "q", Domain::NonNegative);
  const ExprId A = pool_sym(p, "A", Domain::Real, false);
  const ExprId inf_sym = pool_sym(p, kInfinityName);
  const ExprId lookalike = pool_sym(p, "oo");  // prints like infinity, but only "∞" counts
  const ExprId two = pool_int(p, 2);
  const ExprId half = p.intern(node::Rational{BigRat::from_i64(1, 2)});
  const ExprId finf = pool_flt(p, 53, INFINITY);
  const ExprId fnan = pool_flt(p, 53, NAN);
  const ExprId xp1 = p.intern(node::Add{{x, pool_int(p, 1)}});
  const ExprId deep = p.intern(node::Pow{xp1, two});  // depth 3

  struct Row {
    const char* what;
    ExprId id;
    std::uint32_t depth;
    bool commutative, nonzero, non_finite;
  };
  const Row rows[] = {
      {"symbol", x, 1, true, false, false},
      {"positive symbol", pos, 1, true, true, false},
      {"nonzero symbol", nz, 1, true, true, false},
      {"nonnegative symbol", nn, 1, true, false, false},
      {"noncommutative symbol", A, 1, false, false, false},
      {"infinity symbol", inf_sym, 1, true, false, true},
      {"symbol named oo", lookalike, 1, true, false, false},
      {"integer", two, 1, true, false, false},
      {"nonzero rational", half, 1, true, false, false},
      {"infinite float", finf, 1, true, false, true},
      {"nan float", fnan, 1, true, false, true},
      {"finite float", pool_flt(p, 53, 2.5), 1, true, false, false},
      {"x + 1", xp1, 2, true, false, false},
      {"(x+1)^2", deep, 3, true, false, false},
      {"func without args", p.intern(node::Func{"f", {}}), 1, true, false, false},
      {"predicate True", p.intern(node::Predicate{PredicateKind::True, {}}), 1, true, false, false},
      {"mul with noncommutative", p.intern(node::Mul{{x, A}}), 2, false, false, false},
      {"containing that mul", p.intern(node::Func{"g", {p.intern(node::Mul{{x, A}})}}), 3, false, false, false},
      {"sum with positive", p.intern(node::Add{{x, pos}}), 2, true, true, false},
      {"pow with nan exponent", p.intern(node::Pow{x, fnan}), 2, true, false, true},
      {"piecewise: default", p.intern(node::Piecewise{{{x, x}}, inf_sym}), 2, true, false, true},
      {"piecewise: condition", p.intern(node::Piecewise{{{deep, x}}, x}), 4, true, false, false},
      {"forall over var", p.intern(node::Forall{pos, x}), 2, true, true, false},
      {"exists over body", p.intern(node::Exists{x, A}), 2, false, false, false},
      {"big O", p.intern(node::BigO{deep}), 4, true, false, false},
      {"big O of infinity", p.intern(node::BigO{inf_sym}), 2, true, false, true},
      // A RootSum's bound variable takes no part in depth and commutativity, but does in the
      // two hints.
      {"rootsum var: depth", p.intern(node::RootSum{x, deep, x}), 2, true, false, false},
      {"rootsum var: noncommutative", p.intern(node::RootSum{x, A, x}), 2, true, false, false},
      {"rootsum var: positive", p.intern(node::RootSum{x, pos, x}), 2, true, true, false},
      {"rootsum var: infinity", p.intern(node::RootSum{x, inf_sym, x}), 2, true, false, true},
      {"rootsum body", p.intern(node::RootSum{x, x, p.intern(node::Mul{{x, A}})}), 3, false, false, false},
      {"rootsum poly", p.intern(node::RootSum{deep, x, x}), 4, true, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(p.depth(r.id), r.depth) << r.what;
    EXPECT_EQ(p.is_commutative(r.id), r.commutative) << r.what;
    EXPECT_EQ(p.nonzero_hint(r.id), r.nonzero) << r.what;
    EXPECT_EQ(p.has_non_finite(r.id), r.non_finite) << r.what;
  }
}

TEST(PoolFacts, DeepChainsAreInternedWithoutRecursion) {
  ExprPool p;
  const ExprId x = pool_sym(p, "x");
  ExprId e = x;
  constexpr std::uint32_t kDepth = 200000;
  for (std::uint32_t i = 1; i < kDepth; ++i) e = p.intern(node::Func{"f", {e}});
  EXPECT_EQ(p.depth(e), kDepth);
  EXPECT_EQ(p.len(), kDepth);
}

TEST(PoolIds, IdsWithoutAnEntryAreOutOfRange) {
  ExprPool p;
  expect_fatal([&] { p.kind(0); }, kOutOfRange);  // empty pool
  for (int i = 0; i < 20; ++i) pool_sym(p, numbered("s", i));
  // Ids in an allocated but unfilled part of the store, in a segment never allocated, at the
  // very top of the id range, and exactly len() (the next id to be handed out).
  for (ExprId bad : {ExprId(20), ExprId(31), ExprId(40), ExprId(100000), ExprId(0xFFFFFFFEu), ExprId(0xFFFFFFFFu),
                     static_cast<ExprId>(p.len())}) {
    expect_fatal([&] { p.kind(bad); }, kOutOfRange);
    expect_fatal([&] { p.args(bad); }, kOutOfRange);
    expect_fatal([&] { p.hash(bad); }, kOutOfRange);
    expect_fatal([&] { p.nonzero_hint(bad); }, kOutOfRange);
    expect_fatal([&] { p.depth(bad); }, kOutOfRange);
    expect_fatal([&] { p.get_node_clone(bad); }, kOutOfRange);
    expect_fatal([&] { p.is_commutative(bad); }, kOutOfRange);
    expect_fatal([&] { p.has_non_finite(bad); }, kOutOfRange);
    EXPECT_FALSE(p.contains(bad));
  }
  EXPECT_TRUE(p.contains(19));
  EXPECT_EQ(p.len(), 20u);
}

TEST(PoolIds, FailedInternStoresNothingAndLeavesThePoolUsable) {
  // The pool outlives a possibly hung worker, so that a lock left held fails the test
  // instead of hanging it.
  auto owner = std::make_unique<ExprPool>();
  ExprPool* p = owner.get();
  const ExprId x = pool_sym(*p, "x");
  const ExprId bad = 5000;
  const std::vector<std::function<void()>> failing = {
      [&] { p->intern(node::Add{{x, bad}}); },
      [&] { p->intern(node::Add{{bad}}); },
      [&] { p->intern(node::Mul{{bad}}); },
      [&] { p->intern(node::Pow{x, bad}); },
      [&] { p->intern(node::Func{"f", {x, x, bad}}); },
      [&] { p->intern(node::Piecewise{{{x, x}}, bad}); },
      [&] { p->intern(node::RootSum{x, bad, x}); },
      [&] { p->intern(node::Exists{bad, x}); },
  };
  for (const auto& f : failing) expect_fatal(f, kOutOfRange);
  EXPECT_EQ(p->len(), 1u);

  // Interning thousands of new nodes touches every shard, each for reading and for writing;
  // any shard lock left held by the failures above would stall here.
  std::atomic<bool> done{false};
  std::thread worker([p, x, &done] {
    for (int i = 0; i < 4000; ++i) p->intern(node::Func{numbered("g", i), {x}});
    for (int i = 0; i < 4000; ++i) p->intern(node::Func{numbered("g", i), {x}});
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!done) {
    worker.detach();
    (void)owner.release();  // still in use by the stalled worker
    FAIL() << "interning stalled after a failed intern: a shard lock was not released";
  }
  worker.join();
  EXPECT_EQ(p->len(), 4001u);
}

TEST(PoolShards, ShardCountIsAPowerOfTwoBetween4And64) {
  const unsigned s = ExprPool::shard_count();
  EXPECT_GE(s, 4u);
  EXPECT_LE(s, 64u);
  EXPECT_EQ(s & (s - 1), 0u);
}

// Recipes for the concurrency test: leaves, then sums of leaves, then sums that splice in
// earlier sums (shared children, flattening), then powers and functions over all of them.
struct Recipe {
  int kind;  // 0 symbol, 1 integer, 2 sum of two earlier, 3 pow, 4 func
  int a, b;
};

std::vector<std::vector<Recipe>> make_levels(int n) {
  std::mt19937 rng(12345);
  std::vector<std::vector<Recipe>> levels(4);
  for (int i = 0; i < n; ++i) levels[0].push_back({i % 2, i, 0});
  int made = n;
  for (int lvl = 1; lvl < 4; ++lvl) {
    std::uniform_int_distribution<int> pick(0, made - 1);
    for (int i = 0; i < n; ++i) levels[lvl].push_back({lvl == 3 ? 3 + (i % 2) : 2, pick(rng), pick(rng)});
    made += n;
  }
  return levels;
}

ExprId build(const ExprPool& p, const Recipe& r, const std::vector<ExprId>& ids) {
  switch (r.kind) {
    case 0: return p.intern(node::Symbol{numbered("s", r.a), Domain::Real, true});
    case 1: return p.intern(node::Integer{BigInt(r.a * 7919L)});
    case 2: return add(p, {ids[r.a], ids[r.b]});
    case 3: return pow(p, ids[r.a], ids[r.b]);
    default: return p.intern(node::Func{"f", {ids[r.a], ids[r.b], ids[r.a]}});
  }
}

TEST(PoolConcurrency, ThreadsInterningTheSameNodesAgreeOnIds) {
  constexpr int kThreads = 8;
  constexpr int kPerLevel = 6000;
  const auto levels = make_levels(kPerLevel);
  const int total = 4 * kPerLevel;

  // The reference: the same recipes built by one thread in a pool of its own.
  ExprPool ref;
  {
    std::vector<ExprId> ids(total);
    int base = 0;
    for (const auto& lvl : levels) {
      for (int i = 0; i < kPerLevel; ++i) ids[base + i] = build(ref, lvl[i], ids);
      base += kPerLevel;
    }
  }

  ExprPool p;
  std::vector<std::vector<ExprId>> got(kThreads, std::vector<ExprId>(total));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks every level in its own order (children are always built first).
      std::mt19937 rng(1000 + t);
      std::vector<int> order(kPerLevel);
      start.arrive_and_wait();
      int base = 0;
      for (const auto& lvl : levels) {
        for (int i = 0; i < kPerLevel; ++i) order[i] = i;
        if (t % 2 == 1) std::reverse(order.begin(), order.end()); else std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) got[t][base + i] = build(p, lvl[i], got[t]);
        base += kPerLevel;
      }
    });
  }
  for (auto& th : threads) th.join();

  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]) << "thread " << t;
  EXPECT_EQ(p.len(), ref.len());
  // Every stored node is the only one of its kind: re-interning a copy finds that very id.
  for (ExprId id = 0; id < p.len(); ++id) ASSERT_EQ(p.intern(p.get_node_clone(id)), id);
  EXPECT_EQ(p.len(), ref.len());
  // Children were stored before their parents whatever the interleaving.
  for (ExprId id = 0; id < p.len(); ++id)
    for (ExprId c : p.args(id)) EXPECT_LT(c, id);
}

}  // namespace
}  // namespace talvoro::pool_test

namespace talvoro::pool_test {
namespace {

// A float of precision 0 cannot be represented; building one is a broken invariant reported
// as a fatal assertion, not an abort inside MPFR.
TEST(PoolFloat, PrecisionZeroIsFatalNotAbort) {
  EXPECT_THROW(BigFloat(0), FatalAssertion);
  ExprPool p;
  EXPECT_THROW(p.intern(node::Float{BigFloat::from_f64(0, 1.0)}), FatalAssertion);
  EXPECT_EQ(p.len(), 0u);
}


// Interning a node that exists, through the view interfaces, allocates nothing: no operator
// new and no GMP memory, for every kind of node and payload.
TEST(PoolIntern, HitsAllocateNothing) {
  install_gmp_accounting();
  ExprPool p;
  const ExprId x = p.intern_symbol("x", Domain::Real, true), y = p.intern_symbol("y", Domain::Positive, true);
  BigInt big = *BigInt::parse_decimal("123456789012345678901234567890123456789");
  const BigRat third = BigRat::from_i64(-1, 3);
  const BigFloat tenth = BigFloat::from_f64(200, 0.1);
  const ExprId n = p.intern_integer(big.get());
  p.intern_rational(third.get());
  p.intern_float(tenth);
  const ExprId five[5] = {x, y, n, p.intern_integer(7), p.intern_integer(-(std::int64_t{1} << 62))};
  const ExprId two[2] = {x, y}, one[1] = {x};
  p.intern(NodeKind::Add, five);
  p.intern(NodeKind::Mul, two);
  p.intern(NodeKind::Pow, two);
  p.intern_func("sin", one);
  p.intern_func("atan2", two);
  p.intern(NodeKind::Predicate, two, static_cast<std::uint32_t>(PredicateKind::Lt));
  const ExprId branches[3] = {p.intern(NodeKind::Predicate, two, static_cast<std::uint32_t>(PredicateKind::Lt)), x, y};
  p.intern(NodeKind::Piecewise, branches);
  const ExprId len = static_cast<ExprId>(p.len());

  const std::uint64_t news = t_new_calls, gmp = gmp_live_bytes();
  for (int round = 0; round < 3; ++round) {
    p.intern_symbol("x", Domain::Real, true);
    p.intern_integer(big.get());
    p.intern_integer(7);
    p.intern_rational(third.get());
    p.intern_float(tenth);
    p.intern(NodeKind::Add, five);
    p.intern(NodeKind::Mul, two);
    p.intern(NodeKind::Pow, two);
    p.intern_func("sin", one);
    p.intern_func("atan2", two);
    p.intern(NodeKind::Piecewise, branches);
  }
  EXPECT_EQ(t_new_calls, news);
  EXPECT_EQ(gmp_live_bytes(), gmp);
  EXPECT_EQ(p.len(), len);
}

// A pool's memory is counted with GMP's by the work budgets, and given back when it dies.
TEST(PoolMemory, PoolGrowthCountsAgainstTheByteBudget) {
  const std::uint64_t before = structure_live_bytes();
  {
    budget_push(Budget{.max_bytes = std::uint64_t{1} << 20});
    ExprPool p;
    EXPECT_TRUE(check_memory().has_value());
    for (std::int64_t i = 0; i < 200000; ++i) p.intern_integer(i);
    EXPECT_GE(p.memory_bytes(), 200000u * 16);
    EXPECT_GE(structure_live_bytes() - before, p.memory_bytes() - 64 * 1024 * ExprPool::shard_count());
    auto r = check_memory();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "E-BUDGET-004");
    budget_pop();
  }
  EXPECT_EQ(structure_live_bytes(), before);
}

#ifdef TALVORO_DEBUG_CHECKS
TEST(PoolDebugChecks, RationalsMustBeInLowestTerms) {
  ExprPool p;
  BigRat q;
  mpz_set_si(mpq_numref(q.get()), 2);
  mpz_set_si(mpq_denref(q.get()), 4);  // not canonicalised
  expect_fatal([&] { p.intern_rational(q.get()); }, "ExprPool: Rational not in lowest terms");
}
#endif

}  // namespace
}  // namespace talvoro::pool_test
