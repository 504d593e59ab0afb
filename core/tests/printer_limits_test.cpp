// The printers (plain, Unicode, LaTeX, Graphviz) at the limits of their input: expressions far
// deeper than a thread's stack could hold one recursion level per node for, and shared DAGs
// whose text is exponentially larger than the pool, under the thread's budget.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/memory.hpp"
#include "expr_builder.hpp"
#include "kernel/display.hpp"
#include "kernel/dot.hpp"
#include "kernel/pretty.hpp"
#include "kernel/print_meter.hpp"

namespace talvoro::printer_limits_test {
namespace {

using test_support::ExprBuilder;
using PK = PredicateKind;

// Runs `f` on a new thread whose stack is 512 KiB (a quarter of what a recursion of a few
// hundred bytes per level needs at depth 2047).
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A text of the form prefix^n core suffix^n.
struct Ladder {
  std::string prefix, core, suffix;
  std::string at(std::size_t n) const { return repeat(prefix, n) + core + repeat(suffix, n); }
};

// An expression family e_0 = base, e_(k+1) = step(e_k) whose texts climb a ladder in every
// printer.
struct Family {
  std::string name;
  std::function<ExprId(ExprBuilder&)> base;
  std::function<ExprId(ExprBuilder&, ExprId)> step;
  Ladder plain, unicode, latex;
};

std::vector<Family> families() {
  return {
      {"sin",
       [](ExprBuilder& b) { return b.sym("x"); },
       [](ExprBuilder& b, ExprId e) { return b.fn("sin", {e}); },
       {"sin(", "x", ")"},
       {"sin(", "x", ")"},
       {R"(\sin\!\left()", "x", R"(\right))"}},
      {"powers in the exponent",
       [](ExprBuilder& b) { return b.pw(b.sym("x"), b.sym("x")); },
       [](ExprBuilder& b, ExprId e) { return b.pw(b.sym("x"), e); },
       {"x^(", "x^x", ")"},
       {"x^(", "x^(x)", ")"},
       {"x^{", "x^x", "}"}},
      {"powers in the base",
       [](ExprBuilder& b) { return b.pw(b.sym("x"), b.num(2)); },
       [](ExprBuilder& b, ExprId e) { return b.pw(e, b.num(2)); },
       {"(", "x^2", ")^2"},
       {"(", "x²", ")²"},
       {R"(\left()", "x^2", R"(\right)^2)"}},
      {"sums in products",
       [](ExprBuilder& b) { return b.sym("x"); },
       [](ExprBuilder& b, ExprId e) { return b.prod({b.num(2), b.sum({e, b.sym("y")})}); },
       {"(2 * (", "x", " + y))"},
       {"2·(", "x", " + y)"},
       {R"(2 \left()", "x", R"( + y\right))"}},
      {"denominators",
       [](ExprBuilder& b) { return b.sym("x"); },
       [](ExprBuilder& b, ExprId e) { return b.prod({b.sym("y"), b.pw(b.sum({e, b.num(1)}), b.num(-1))}); },
       {"(y * (", "x", " + 1)^-1)"},
       {"y/(", "x", " + 1)"},
       {R"(\frac{y}{\left()", "x", R"( + 1\right)})"}},
      {"piecewise conditions",
       [](ExprBuilder& b) { return b.sym("x"); },
       [](ExprBuilder& b, ExprId e) { return b.piecewise({{b.pred(PK::Lt, {e, b.num(0)}), b.sym("x")}}, b.num(0)); },
       {"Piecewise(((", "x", " < 0), x); default=0)"},
       {"{ x  if ", "x", " < 0\n  0  otherwise }"},
       {R"(\begin{cases} x & \text{if } )", "x", R"( < 0 \\ 0 & \text{otherwise} \end{cases})"}},
      {"negations",
       [](ExprBuilder& b) { return b.pred(PK::Not, {b.sym("x")}); },
       [](ExprBuilder& b, ExprId e) { return b.pred(PK::Not, {e}); },
       {"¬(", "¬(x)", ")"},
       {"¬(", "¬x", ")"},
       {R"(\lnot \left()", R"(\lnot x)", R"(\right))"}},
      {"quantified bodies",
       [](ExprBuilder& b) { return b.sym("x"); },
       [](ExprBuilder& b, ExprId e) { return b.pool.intern(node::BigO{b.pool.intern(node::Forall{b.sym("t"), e})}); },
       {"O(∀ t . ", "x", ")"},
       {"O(∀t.", "x", ")"},
       {R"(\mathcal{O}\!\left(\forall t \, . \, )", "x", R"(\right))"}},
  };
}

struct Texts {
  std::string plain, unicode, latex, dot;
  std::expected<std::string, BudgetError> plain_checked = std::string(), unicode_checked = std::string(),
                                          latex_checked = std::string(), dot_checked = std::string();
};

Texts all_texts(const ExprPool& pool, ExprId e) {
  Texts t;
  t.plain = fmt_expr(pool, e);
  t.unicode = to_unicode(pool, e);
  t.latex = to_latex(pool, e);
  t.dot = to_dot(pool, e);
  t.plain_checked = fmt_expr_checked(pool, e);
  t.unicode_checked = to_unicode_checked(pool, e);
  t.latex_checked = to_latex_checked(pool, e);
  t.dot_checked = to_dot_checked(pool, e);
  return t;
}

// Every printer, on a 512 KiB stack, at the deepest nesting that the depth guard of the
// bindings admits and far beyond it; one test per family.
class PrinterDepth : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PrinterDepth, DeepExpressionsPrintOnSmallStacks) {
  const Family f = families()[GetParam()];
  // The pretty printers copy each child's text into its parent's, so their time grows with
  // the square of the depth: they go to 3000 levels, the plain display and the DOT export to
  // 50000.
  for (const std::size_t depth : {std::size_t{2047}, std::size_t{3000}, std::size_t{50000}}) {
    SCOPED_TRACE(f.name + " at depth " + std::to_string(depth));
    ExprBuilder b;
    ExprId e = f.base(b);
    for (std::size_t i = 0; i < depth; ++i) e = f.step(b, e);
    const bool pretty = depth <= 3000;
    Texts t;
    on_small_stack([&] {
      t.plain = fmt_expr(b.pool, e);
      t.plain_checked = fmt_expr_checked(b.pool, e);
      t.dot = to_dot(b.pool, e);
      t.dot_checked = to_dot_checked(b.pool, e);
      if (pretty) {
        t.unicode = to_unicode(b.pool, e);
        t.latex = to_latex(b.pool, e);
        t.unicode_checked = to_unicode_checked(b.pool, e);
        t.latex_checked = to_latex_checked(b.pool, e);
      }
    });
    EXPECT_TRUE(t.plain == f.plain.at(depth));
    EXPECT_EQ(t.plain_checked, t.plain);
    // The root's box comes first.
    EXPECT_TRUE(t.dot.starts_with("digraph expr {\n  node [shape=box fontname=\"Courier\" fontsize=10];\n  n" +
                                  std::to_string(e) + " [label="));
    EXPECT_EQ(t.dot_checked, t.dot);
    EXPECT_TRUE(t.dot.ends_with(";\n}\n"));
    if (pretty) {
      EXPECT_TRUE(t.unicode == f.unicode.at(depth));
      EXPECT_TRUE(t.latex == f.latex.at(depth));
      EXPECT_EQ(t.unicode_checked, t.unicode);
      EXPECT_EQ(t.latex_checked, t.latex);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, PrinterDepth, ::testing::Range<std::size_t>(0, families().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = families()[info.param].name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

TEST(PrinterDot, DeepDotListsEveryNodeAndArrowOnce) {
  // A chain of 100000 sums, each adding a fresh symbol: 200001 boxes, 200000 arrows.
  ExprBuilder b;
  ExprId e = b.sym("s0");
  for (int i = 1; i <= 100000; ++i) e = b.sum({e, b.sym("s" + std::to_string(i))});
  std::string dot;
  on_small_stack([&] { dot = to_dot(b.pool, e); });
  std::size_t boxes = 0, arrows = 0;
  for (std::size_t at = dot.find("[label="); at != std::string::npos; at = dot.find("[label=", at + 1)) ++boxes;
  for (std::size_t at = dot.find(" -> "); at != std::string::npos; at = dot.find(" -> ", at + 1)) ++arrows;
  EXPECT_EQ(boxes, 200001u);
  EXPECT_EQ(arrows, 200000u);
}

// ---------------------------------------------------------------- budgets

// f(e, e) nested: 2^depth occurrences of the innermost symbol in a pool of depth + 1 nodes.
ExprId doubling_dag(ExprBuilder& b, int depth) {
  ExprId e = b.sym("x");
  for (int i = 0; i < depth; ++i) e = b.fn("f", {e, e});
  return e;
}

using Checked = std::expected<std::string, BudgetError> (*)(const ExprPool&, ExprId);

class PrinterBudget : public ::testing::Test {
 protected:
  void TearDown() override {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }


 public:
  static constexpr Checked kCheckedPrinters[] = {fmt_expr_checked, to_unicode_checked, to_latex_checked};
};

template <class Alt>
bool holds(const std::expected<std::string, BudgetError>& r) {
  return !r.has_value() && std::holds_alternative<Alt>(r.error().value());
}

TEST_F(PrinterBudget, SharedDagStopsAtEveryLimit) {
  // 2^40 occurrences of x: terabytes of text from 41 nodes.
  ExprBuilder b;
  const ExprId e = doubling_dag(b, 40);
  for (Checked print : kCheckedPrinters) {
    budget_push(Budget{.max_bytes = 1 << 20});
    const auto bytes = print(b.pool, e);
    EXPECT_TRUE(holds<BudgetError::Memory>(bytes));
    budget_pop();

    budget_push(Budget{.max_steps = 50});
    EXPECT_TRUE(holds<BudgetError::Steps>(print(b.pool, e)));
    budget_pop();

    budget_push(Budget{.wall_limit = std::chrono::milliseconds(20)});
    EXPECT_TRUE(holds<BudgetError::WallClock>(print(b.pool, e)));
    budget_pop();

    request_cancel();
    EXPECT_TRUE(holds<BudgetError::Cancelled>(print(b.pool, e)));
    clear_cancel();
  }
}

TEST_F(PrinterBudget, LongNumbersAreCountedBeforeTheyAreWritten) {
  // Four occurrences of a 200000-digit integer under a 300000-byte limit: the second one
  // would pass the limit and is refused before its digits are made.
  ExprBuilder b;
  const ExprId big = b.pool.intern(node::Integer{*BigInt::parse_decimal(std::string(200000, '7'))});
  const ExprId e = b.fn("f", {b.fn("g", {big, big}), b.fn("g", {big, big})});
  budget_push(Budget{.max_bytes = 300000});
  for (Checked print : kCheckedPrinters) EXPECT_TRUE(holds<BudgetError::Memory>(print(b.pool, e)));
  budget_pop();
  // The DOT export writes the number once.
  budget_push(Budget{.max_bytes = 100000});
  EXPECT_TRUE(holds<BudgetError::Memory>(to_dot_checked(b.pool, e)));
  budget_pop();
  budget_push(Budget{.max_bytes = 300000});
  EXPECT_TRUE(to_dot_checked(b.pool, e).has_value());
}

TEST_F(PrinterBudget, DotStopsOnLargePools) {
  ExprBuilder b;
  ExprId e = b.sym("x");
  for (int i = 0; i < 20000; ++i) e = b.fn("sin", {e});
  budget_push(Budget{.max_steps = 5});
  EXPECT_TRUE(holds<BudgetError::Steps>(to_dot_checked(b.pool, e)));
  budget_pop();
  request_cancel();
  EXPECT_TRUE(holds<BudgetError::Cancelled>(to_dot_checked(b.pool, e)));
}

TEST_F(PrinterBudget, WithinTheLimitsTheTextIsUnchanged) {
  // 2^16 occurrences: text of hundreds of KiB, which passes many checkpoints.
  ExprBuilder b;
  const ExprId e = doubling_dag(b, 16);
  const Texts free = all_texts(b.pool, e);
  ASSERT_GT(free.plain.size(), 4 * PrintMeter::kBytesPerCheck);
  budget_push(Budget{.wall_limit = std::chrono::minutes(10), .max_steps = 1u << 30, .max_bytes = 1u << 30});
  const Texts limited = all_texts(b.pool, e);
  EXPECT_EQ(limited.plain_checked, free.plain);
  EXPECT_EQ(limited.unicode_checked, free.unicode);
  EXPECT_EQ(limited.latex_checked, free.latex);
  EXPECT_EQ(limited.dot_checked, free.dot);
}

TEST_F(PrinterBudget, UncheckedPrintersAndSmallDisplaysIgnoreAnExhaustedBudget) {
  ExprBuilder b;
  const ExprId big = doubling_dag(b, 12);
  const ExprId small = b.sum({b.sym("x"), b.num(1)});
  const Texts free = all_texts(b.pool, big);
  request_cancel();
  budget_push(Budget{.max_steps = 0, .max_bytes = 0});
  // The variants that messages use write their whole text whatever the budget says.
  EXPECT_EQ(fmt_expr(b.pool, big), free.plain);
  EXPECT_EQ(to_unicode(b.pool, big), free.unicode);
  EXPECT_EQ(to_latex(b.pool, big), free.latex);
  EXPECT_EQ(to_dot(b.pool, big), free.dot);
  // A display too small to reach a checkpoint completes under the checked variants too.
  EXPECT_EQ(fmt_expr_checked(b.pool, small), "(x + 1)");
  EXPECT_EQ(to_unicode_checked(b.pool, small), "x + 1");
  EXPECT_EQ(to_latex_checked(b.pool, small), "x + 1");
  EXPECT_TRUE(to_dot_checked(b.pool, small).has_value());
}

// Without any budget a display of a shared DAG still ends before it takes all memory: here at
// the address-space limit, which the memory probe reads once per process, so the scenario runs
// in a death-test child that lowers its own limit first. AddressSanitizer reserves terabytes of
// shadow memory at start-up, so under it the address space cannot be limited this way.
[[noreturn]] void unbudgeted_displays_stop_at_the_address_space_limit() {
  const auto child_expect = [](bool ok, int line) {
    if (!ok) {
      std::fprintf(stderr, "line %d\n", line);
      std::_Exit(1);
    }
  };
  ExprBuilder b;
  const ExprId huge = doubling_dag(b, 40);
  const std::optional<std::uint64_t> mapped = mapped_bytes();
  child_expect(mapped.has_value(), __LINE__);
  struct rlimit lim;
  child_expect(getrlimit(RLIMIT_AS, &lim) == 0, __LINE__);
  lim.rlim_cur = *mapped + (160u << 20);
  child_expect(setrlimit(RLIMIT_AS, &lim) == 0, __LINE__);
  child_expect(!is_budget_active(), __LINE__);
  for (Checked print : PrinterBudget::kCheckedPrinters) {
    const auto r = print(b.pool, huge);
    child_expect(holds<BudgetError::AddressSpace>(r), __LINE__);
  }
  std::_Exit(0);
}

TEST(PrinterMemoryDeathTest, UnbudgetedDisplaysStopAtTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space is AddressSanitizer's shadow memory";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unbudgeted_displays_stop_at_the_address_space_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvoro::printer_limits_test
