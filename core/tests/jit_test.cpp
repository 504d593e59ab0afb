// Native code generation, compiled functions, the compile cache, and the parts of C emission
// that Python cannot reach (malformed predicates from DAG files and pickles).
//
// The native code is checked against the same IEEE operations written out in C++ (bit for
// bit), against the evaluation program, and through its assembly listing for the operation
// sequence of each node kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>

#include "budget/cancel.hpp"
#include "emit/c_emit.hpp"
#include "emit/c_identifier.hpp"
#include "expr_builder.hpp"
#include "jit/compile_cache.hpp"
#include "jit/compiled_fn.hpp"
#include "jit/native.hpp"
#include "jit/shims.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "numeric/program.hpp"
#include "primitive/primitive.hpp"

namespace talvoro::jit_test {
namespace {

using test_support::ExprBuilder;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

class JitTest : public ::testing::Test {
 protected:
  void SetUp() override { install_primitive_hooks(); }
  ExprBuilder b;
  ExprId x = b.sym("x");
  ExprId y = b.sym("y");

  NativeCode compile(ExprId e, IdList inputs, int lanes = 0, std::string* listing = nullptr, int bulk_mode = 0) {
    auto nc = jit_compile(e, inputs, b.pool, JitDebugOptions{listing, lanes, bulk_mode});
    if (!nc) ADD_FAILURE() << nc.error().message();
    return std::move(*nc);
  }
  // The bulk entry over columns of any length, the scalar entry at each point: both must agree.
  std::vector<double> bulk(const NativeCode& nc, const std::vector<std::vector<double>>& cols) {
    std::vector<const double*> table;
    for (const auto& c : cols) table.push_back(c.data());
    const std::size_t n = cols.empty() ? 0 : cols[0].size();
    std::vector<double> out(n, -7.0);
    nc.bulk(table.data(), static_cast<std::int64_t>(table.size()), out.data(), static_cast<std::int64_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> row;
      for (const auto& c : cols) row.push_back(c[i]);
      const double s = nc.scalar(row.data(), static_cast<std::int64_t>(row.size()));
      EXPECT_TRUE(same_bits(s, out[i]) || (std::isnan(s) && std::isnan(out[i])));
    }
    return out;
  }
};

// ---------------------------------------------------------------- operation sequences

TEST_F(JitTest, OperationSequencesPerNodeKind) {
  // (x * y) + sqrt(x) + y^2 + x^3 + 1/y + |x| + x^0 + sin(y) + x^y, at many points, against the
  // listed operations written out.
  const ExprId e = b.sum({b.prod({x, y}), b.fn("sqrt", {x}), b.pw(y, b.num(2)), b.pw(x, b.num(3)),
                          b.pw(y, b.num(-1)), b.fn("abs", {x}), b.pw(x, b.num(0)), b.fn("sin", {y}), b.pw(x, y)});
  auto reference = [](double xv, double yv) {
    double acc = 0.0;
    acc = acc + (1.0 * xv * yv);
    acc = acc + std::sqrt(xv);
    acc = acc + yv * yv;
    acc = acc + xv * xv * xv;
    acc = acc + 1.0 / yv;
    acc = acc + std::fabs(xv);
    acc = acc + 1.0;
    acc = acc + std::sin(yv);
    acc = acc + std::pow(xv, yv);
    return acc;
  };
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 4.0);
  std::vector<double> xs(1003), ys(1003);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs[i] = u(rng);
    ys[i] = u(rng) - 2.0;
  }
  // Packed loops of 4 and 2 lanes (each with its tail through the scalar entry), and one point at
  // a time through the scalar entry.
  for (const auto& [lanes, mode] : {std::pair{0, 1}, std::pair{2, 1}, std::pair{0, 2}, std::pair{2, 2}}) {
    const NativeCode nc = compile(e, IdList{x, y}, lanes, nullptr, mode);
    const std::vector<double> out = bulk(nc, {xs, ys});
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double r = reference(xs[i], ys[i]);
      ASSERT_TRUE(same_bits(out[i], r) || (std::isnan(r) && std::isnan(out[i]))) << i << " lanes " << lanes;
    }
  }
  // More inputs than a row on the stack holds: a scalar loop of its own reads the columns.
  IdList many;
  for (int k = 0; k < 5000; ++k) many.push_back(b.sym("v" + std::to_string(k)));
  many[17] = x;
  many[4321] = y;
  const NativeCode wide = compile(e, many, 0, nullptr, 2);
  std::vector<std::vector<double>> cols(5000, std::vector<double>(xs.size(), kNaN));
  cols[17] = xs;
  cols[4321] = ys;
  const std::vector<double> out = bulk(wide, cols);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double r = reference(xs[i], ys[i]);
    ASSERT_TRUE(same_bits(out[i], r) || (std::isnan(r) && std::isnan(out[i]))) << i;
  }
}

TEST_F(JitTest, ListingShowsTheListedOperationsOnly) {
  std::string listing;
  const ExprId e = b.sum({b.prod({x, y}), b.pw(x, b.num(2)), b.fn("sqrt", {y}), b.fn("exp", {x}), b.pw(x, b.rat(1, 3))});
  compile(e, IdList{x, y}, 0, &listing, 1);
  // No fused or approximate instruction anywhere; the power and exp are calls, the square a product.
  EXPECT_FALSE(std::regex_search(listing, std::regex("fmadd|fmsub|fnmadd|rcp|rsqrt")));
  EXPECT_TRUE(std::regex_search(listing, std::regex("vsqrtsd")));
  EXPECT_TRUE(std::regex_search(listing, std::regex("vsqrtpd")));
  EXPECT_TRUE(std::regex_search(listing, std::regex("vmulpd")));
  EXPECT_TRUE(std::regex_search(listing, std::regex("call")));
  EXPECT_TRUE(std::regex_search(listing, std::regex("vzeroupper\\s*\\n\\s*jmp")));
  std::string sse;
  compile(e, IdList{x, y}, 2, &sse, 1);
  EXPECT_FALSE(std::regex_search(sse, std::regex("\\bv[a-z]+ ")));  // no VEX encodings
  EXPECT_TRUE(std::regex_search(sse, std::regex("mulpd")));
}

TEST_F(JitTest, SumsStartFromPositiveZero) {
  const NativeCode nc = compile(b.sum({x, y}), IdList{x, y});
  const std::vector<double> out = bulk(nc, {{-0.0, -0.0, -0.0, -0.0, -0.0}, {-0.0, -0.0, -0.0, -0.0, 1.0}});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(same_bits(out[i], 0.0));
  EXPECT_EQ(out[4], 1.0);
}

TEST_F(JitTest, InputsConstantsAndBulkShapes) {
  // "pi" is a constant unless it is an input; the later of two equal inputs is read.
  const ExprId pi = b.sym("pi");
  EXPECT_EQ(compile(pi, IdList{}).scalar(nullptr, 0), 3.141592653589793);
  const double two = 2.0;
  EXPECT_EQ(compile(pi, IdList{pi}).scalar(&two, 1), 2.0);
  const double xx[] = {1.0, 5.0};
  EXPECT_EQ(compile(b.sum({x, b.num(1)}), IdList{x, x}).scalar(xx, 2), 6.0);
  // Integers too large for a double are infinities.
  const ExprId huge = integer_to_expr(b.pool, *BigInt::parse_decimal("1" + std::string(400, '0')));
  EXPECT_EQ(compile(b.prod({huge, x}), IdList{x}).scalar(&two, 1), kInf);
  // No inputs: both entries ignore their pointers.
  const NativeCode c = compile(b.sum({b.num(2), b.rat(1, 4)}), IdList{});
  EXPECT_EQ(c.scalar(nullptr, 0), 2.25);
  std::vector<double> out(5, 0.0);
  c.bulk(nullptr, 0, out.data(), 5);
  for (double v : out) EXPECT_EQ(v, 2.25);
  // n_points of zero or below writes nothing.
  const NativeCode s = compile(b.prod({x, y}), IdList{x, y});
  std::vector<double> cx{1, 2, 3}, cy{4, 5, 6};
  const double* table[] = {cx.data(), cy.data()};
  std::vector<double> untouched(3, 42.0);
  s.bulk(table, 2, untouched.data(), 0);
  s.bulk(table, 2, untouched.data(), -5);
  for (double v : untouched) EXPECT_EQ(v, 42.0);
  s.bulk(table, 2, untouched.data(), 3);
  EXPECT_EQ(untouched, (std::vector<double>{4, 10, 18}));
}

TEST_F(JitTest, VectorEntryAndVectorProgramAgreeWithTheScalarForms) {
  // Three roots sharing the subexpression sin(x·y); a constant root, an input root, a call of a
  // function without a shim, and an integer power.
  const ExprId shared = b.fn("sin", {b.prod({x, y})});
  const IdList roots{b.sum({shared, x}), b.prod({shared, b.pw(y, b.num(3)), b.rat(-1, 3)}), b.num(7), y,
                     b.pw(b.sum({x, b.num(1)}), b.rat(1, 2))};
  const IdList inputs{x, y};
  auto vec = jit_compile_vector(roots, inputs, b.pool);
  ASSERT_TRUE(vec.has_value()) << vec.error().message();
  auto prog = build_vector_program(roots, inputs, b.pool);
  ASSERT_TRUE(prog.has_value() && prog->has_value());
  EXPECT_EQ((*prog)->outputs.size(), roots.size());
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 50; ++trial) {
    const double in[] = {u(rng), u(rng)};
    std::vector<double> out(roots.size(), -1.0), out_prog(roots.size(), -1.0);
    vec->entry(in, out.data());
    std::vector<double> slots = (*prog)->program.initial_slots;
    slots[0] = in[0];
    slots[1] = in[1];
    ASSERT_TRUE(vector_program_run(**prog, slots, out_prog));
    for (std::size_t k = 0; k < roots.size(); ++k) {
      const NativeCode one = compile(roots[k], inputs);
      EXPECT_TRUE(same_bits(out[k], one.scalar(in, 2))) << k;
      EXPECT_TRUE(same_bits(out_prog[k], out[k])) << k;
    }
  }
  // The shared node is one slot of the joint program.
  auto single = build_program(roots[0], inputs, b.pool);
  ASSERT_TRUE(single.has_value() && single->has_value());
  EXPECT_LT((*prog)->program.instrs.size(), (*single)->instrs.size() + 6u);
  // A function without an f64 rule makes the joint program unsupported; one with a rule but no
  // shim (two arguments) is refused by native code and evaluated by the program, and a point
  // where it has no value gives NaN to its root only.
  auto refused = jit_compile_vector(IdList{b.fn("atan2", {x, y})}, inputs, b.pool);
  EXPECT_FALSE(refused.has_value());
  auto unknown = build_vector_program(IdList{x, b.fn("mystery", {x})}, inputs, b.pool);
  ASSERT_TRUE(unknown.has_value() && unknown->has_value());
  std::vector<double> slots = (*unknown)->program.initial_slots, out(2);
  EXPECT_FALSE(vector_program_run(**unknown, slots, out));
  auto gamma = build_vector_program(IdList{x, b.fn("gamma", {x})}, inputs, b.pool);
  ASSERT_TRUE(gamma.has_value() && gamma->has_value());
  slots = (*gamma)->program.initial_slots;
  slots[0] = -2.0;  // a pole
  ASSERT_TRUE(vector_program_run(**gamma, slots, out));
  EXPECT_EQ(out[0], -2.0);
  EXPECT_TRUE(std::isnan(out[1]) || std::isinf(out[1]));
}

// ---------------------------------------------------------------- the maths shims

TEST(JitShims, OwnRoutinesMatchTheCLibrary) {
  EXPECT_TRUE(std::isnan(talvoro_sign(kNaN)));
  EXPECT_TRUE(same_bits(talvoro_sign(-0.0), 0.0));
  EXPECT_EQ(talvoro_sign(-3.0), -1.0);
  EXPECT_EQ(talvoro_round(2.5), 3.0);
  EXPECT_EQ(talvoro_round(-2.5), -3.0);
  EXPECT_EQ(talvoro_atanh(1.0), kInf);
  EXPECT_TRUE(std::isnan(talvoro_atanh(2.0)));
  EXPECT_TRUE(same_bits(talvoro_abs(-0.0), 0.0));
  std::mt19937_64 rng(17);
  std::vector<double> values{0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                             4503599627370495.5, -4503599627370495.5, 1e300, -1e300, kInf, -kInf, kNaN,
                             std::ldexp(1.0, -1074), -std::ldexp(1.0, -1074)};
  std::uniform_real_distribution<double> u(-100.0, 100.0);
  for (int i = 0; i < 10000; ++i) values.push_back(u(rng));
  for (int i = 0; i < 1000; ++i) values.push_back(std::round(u(rng)) + 0.5);
  for (double v : values) {
    auto eq = [](double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); };
    ASSERT_TRUE(eq(talvoro_floor(v), std::floor(v))) << v;
    ASSERT_TRUE(eq(talvoro_ceil(v), std::ceil(v))) << v;
    ASSERT_TRUE(eq(talvoro_round(v), std::round(v))) << v;
    ASSERT_TRUE(eq(talvoro_sqrt(v), std::sqrt(v))) << v;
    ASSERT_TRUE(eq(talvoro_abs(v), std::fabs(v))) << v;
    double t = v + v;
    t = t / (1.0 - v);
    ASSERT_TRUE(eq(talvoro_atanh(v), 0.5 * std::log1p(t))) << v;
  }
  // The table: 21 shims in their order, pow the only one of two arguments.
  const auto& shims = math_shims();
  EXPECT_EQ(shims[0].symbol, "talvoro_sin");
  EXPECT_EQ(shims[kPowShim].symbol, "talvoro_pow");
  EXPECT_EQ(shims[20].symbol, "talvoro_sign");
  for (const auto& s : shims) EXPECT_EQ(s.arity, s.symbol == "talvoro_pow" ? 2 : 1);
}

// ---------------------------------------------------------------- errors and the module

TEST_F(JitTest, UnsupportedNodesAndErrorTexts) {
  auto err = [&](ExprId e, IdList in) { return jit_compile(e, in, b.pool).error(); };
  const JitError unbound = err(b.sum({x, y}), IdList{x});
  EXPECT_EQ(unbound.kind(), JitError::Kind::UnsupportedNode);
  EXPECT_EQ(unbound.message(), "unsupported expression node: unbound symbol 'y'");
  EXPECT_EQ(err(b.fn("gamma", {x}), IdList{x}).text(), "function 'gamma'");
  const ExprId a2 = b.fn("atan2", {y, x});
  EXPECT_EQ(err(a2, IdList{x, y}).text(),
            "Func { name: \"atan2\", args: [ExprId(" + std::to_string(y) + "), ExprId(" + std::to_string(x) + ")] }");
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), x}}, b.num(0));
  EXPECT_TRUE(err(pw, IdList{x}).text().starts_with("Piecewise { branches: [(ExprId("));
  EXPECT_EQ(JitError(JitError::Kind::CompileFailed, "t").message(), "JIT compilation failed: t");
  EXPECT_EQ(JitError(JitError::Kind::Unavailable, "t").message(), "JIT not available: t");
  EXPECT_TRUE(JitError(JitError::Kind::InitFailed, "t").message().ends_with(": t"));
}

TEST_F(JitTest, EntryPointsLieInJitMemoryAndDieWithIt) {
  NativeCode nc = compile(b.sum({b.fn("sin", {x}), b.num(1)}), IdList{x});
  ASSERT_TRUE(nc.module);
  EXPECT_TRUE(nc.module->contains(reinterpret_cast<const void*>(nc.scalar)));
  EXPECT_TRUE(nc.module->contains(reinterpret_cast<const void*>(nc.bulk)));
  EXPECT_FALSE(nc.module->contains(reinterpret_cast<const void*>(&talvoro_sin)));
  nc.module->release();
  EXPECT_THROW((void)nc.module->code(), FatalAssertion);
  try {
    (void)nc.module->code();
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "JIT module used after it was freed");
  }
}

// ---------------------------------------------------------------- compiled functions

TEST_F(JitTest, TierChoice) {
  auto compiled = [&](ExprId e, IdList in, CompileOptions o) { return *compile_expr(e, in, b.pool, o); };
  // 64 distinct nodes stay on the program, 65 go native (x, y and sums of them).
  ExprId e = b.sum({x, y});
  std::size_t nodes = 3;
  while (nodes < 63) {
    e = b.sum({e, b.num(static_cast<long>(nodes))});
    nodes += 2;
  }
  ASSERT_EQ(*dag_node_count(e, b.pool), 63u);
  const ExprId e64 = b.prod({e, x});
  ASSERT_EQ(*dag_node_count(e64, b.pool), 64u);
  const ExprId e65 = b.prod({e, b.num(9999)});
  ASSERT_EQ(*dag_node_count(e65, b.pool), 65u);
  EXPECT_FALSE(compiled(e64, IdList{x, y}, {})->native);
  EXPECT_TRUE(compiled(e65, IdList{x, y}, {})->native);
  const ExprId small = b.prod({x, y});
  EXPECT_FALSE(compiled(small, IdList{x, y}, {16, CompileMode::Auto})->native);
  EXPECT_TRUE(compiled(small, IdList{x, y}, {17, CompileMode::Auto})->native);
  EXPECT_FALSE(compiled(small, IdList{x, y}, {1000, CompileMode::Interpret})->native);
  EXPECT_TRUE(compiled(small, IdList{x, y}, {std::nullopt, CompileMode::Compile})->native);
  // Native code generation that fails gives the program: erf has no shim.
  const CompiledFnRef erf_fn = compiled(b.fn("erf", {x}), IdList{x}, {std::nullopt, CompileMode::Compile});
  EXPECT_FALSE(erf_fn->native);
  EXPECT_EQ(*compiled_fn_call(*erf_fn, std::vector<double>{0.5}), std::erf(0.5));
  // An exact exponent that a double cannot hold keeps the program, which keeps its parity.
  const ExprId odd = integer_to_expr(b.pool, *BigInt::parse_decimal("1152921504606846977"));  // 2^60 + 1
  const CompiledFnRef pf = compiled(b.pw(x, odd), IdList{x}, {std::nullopt, CompileMode::Compile});
  EXPECT_FALSE(pf->native);
  EXPECT_EQ(*compiled_fn_call(*pf, std::vector<double>{-1.0}), -1.0);
  // A piecewise needs the fallback evaluator; a predicate as the whole expression has no value there.
  const CompiledFnRef pw = compiled(b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), b.prod({b.num(-1), x})}}, x),
                                 IdList{x}, {std::nullopt, CompileMode::Compile});
  EXPECT_TRUE(std::holds_alternative<CompiledFn::Boxed>(pw->backend));
  EXPECT_EQ(*compiled_fn_call(*pw, std::vector<double>{-3.0}), 3.0);
  EXPECT_EQ(*compiled_fn_call(*pw, std::vector<double>{2.0}), 2.0);
  const CompiledFnRef pred = compiled(b.pred(PredicateKind::Lt, {x, b.num(0)}), IdList{x}, {});
  EXPECT_TRUE(std::isnan(*compiled_fn_call(*pred, std::vector<double>{-1.0})));
  // An unregistered function: the program is flagged and every call is NaN.
  const CompiledFnRef unknown = compiled(b.fn("nobody", {x}), IdList{x}, {std::nullopt, CompileMode::Compile});
  EXPECT_FALSE(unknown->native);
  EXPECT_TRUE(std::isnan(*compiled_fn_call(*unknown, std::vector<double>{1.0})));
}

TEST_F(JitTest, UnboundSymbolsAreTheOnlyCompileError) {
  auto f = compile_expr(b.prod({x, y}), IdList{x}, b.pool, {});
  ASSERT_FALSE(f);
  const std::string one =
      "cannot compile: the expression depends on symbol y that the input list does not bind, so the compiled "
      "function would have no value at any point";
  EXPECT_EQ(f.error().jit_error()->text(), one);
  std::optional<UnboundSymbolsError> parked = take_unbound_symbols_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->names, std::vector<std::string>{"y"});
  EXPECT_TRUE(parked->same_name.empty());
  EXPECT_FALSE(take_unbound_symbols_error());

  // Two names; a symbol with an input's name but another domain.
  const ExprId z = b.sym("z");
  auto two = compile_expr(b.prod({y, z}), IdList{x}, b.pool, {});
  EXPECT_TRUE(two.error().jit_error()->text().starts_with("cannot compile: the expression depends on symbols "));
  EXPECT_EQ(take_unbound_symbols_error()->names.size(), 2u);
  const ExprId xpos = b.sym("x", Domain::Positive);
  auto same = compile_expr(b.prod({xpos, b.num(2)}), IdList{x}, b.pool, {});
  EXPECT_TRUE(same.error().jit_error()->text().ends_with(
      " (x appears in the input list, but as a different symbol: same name, different domain)"));
  EXPECT_EQ(take_unbound_symbols_error()->same_name, std::vector<std::string>{"x"});
  // "pi" and the variables of quantifiers and root sums are bound.
  const ExprId t = b.sym("t");
  const ExprId rs = b.pool.intern(NodeKind::RootSum, IdList{b.sum({b.pw(t, b.num(2)), b.num(-2)}), t, b.pw(t, b.num(2))});
  const ExprId fa = b.pool.intern(node::Forall{t, b.pred(PredicateKind::Gt, {t, b.num(0)})});
  EXPECT_TRUE(compile_expr(b.sum({rs, b.sym("pi"), b.piecewise({{fa, x}}, x)}), IdList{x}, b.pool, {}));
  // A failed compilation followed by a good one leaves nothing parked.
  (void)compile_expr(y, IdList{x}, b.pool, {});
  (void)compile_expr(x, IdList{x}, b.pool, {});
  EXPECT_FALSE(take_unbound_symbols_error());
}

TEST_F(JitTest, CallsAndBatches) {
  const ExprId e = b.sum({b.fn("sin", {b.prod({x, y})}), b.pw(x, b.num(2)), b.fn("Ci", {y})});
  std::vector<double> xs(5000), ys(5000);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs[i] = u(rng);
    ys[i] = u(rng);
  }
  const std::vector<std::span<const double>> cols{xs, ys};
  std::vector<double> flat(xs);
  flat.insert(flat.end(), ys.begin(), ys.end());
  for (CompileMode mode : {CompileMode::Interpret, CompileMode::Compile}) {
    const CompiledFnRef f_ref = *compile_expr(e, IdList{x, y}, b.pool, {std::nullopt, mode});
    const CompiledFn& f = *f_ref;
    std::vector<double> seq(xs.size()), par(xs.size()), fl(xs.size());
    ASSERT_TRUE(compiled_fn_call_batch(f, cols, seq));
    ASSERT_TRUE(compiled_fn_call_batch_par(f, cols, par));
    ASSERT_TRUE(compiled_fn_call_flat(f, flat, fl, xs.size()));
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double one = *compiled_fn_call(f, std::vector<double>{xs[i], ys[i]});
      auto eq = [](double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); };
      ASSERT_TRUE(eq(one, seq[i]) && eq(one, par[i]) && eq(one, fl[i])) << i;
      // Ci has no value below 0: NaN exactly there.
      ASSERT_EQ(std::isnan(one), ys[i] < 0.0);
    }
  }
  // Shapes are refused with their texts, before anything runs.
  const CompiledFnRef f_ref = *compile_expr(b.prod({x, y}), IdList{x, y}, b.pool, {std::nullopt, CompileMode::Compile});
    const CompiledFn& f = *f_ref;
  EXPECT_EQ(*compiled_fn_call(f, std::vector<double>{1.0}).error().shape_text(), "expected 2 inputs, got 1");
  std::vector<double> out(3);
  const std::vector<std::span<const double>> one_col{xs};
  EXPECT_EQ(*compiled_fn_call_batch(f, one_col, out).error().shape_text(), "expected 2 input arrays, got 1");
  EXPECT_EQ(*compiled_fn_call_batch_par(f, cols, out).error().shape_text(),
            "all input arrays must have the same length");
  EXPECT_EQ(*compiled_fn_call_flat(f, std::vector<double>(5), out, 3).error().shape_text(),
            "inputs_flat length 5 != n_inputs(2) * n_points(3)");
  // A function of no inputs, a batch of no points, a parallel batch of 4097 points.
  const CompiledFnRef c_ref = *compile_expr(b.num(4), IdList{}, b.pool, {});
    const CompiledFn& c = *c_ref;
  EXPECT_EQ(*compiled_fn_call(c, {}), 4.0);
  std::vector<double> none;
  EXPECT_TRUE(compiled_fn_call_batch(f, std::vector<std::span<const double>>{none, none}, none));
  std::vector<double> big(4097, 0.5), out4097(4097, 0.0);
  ASSERT_TRUE(compiled_fn_call_batch_par(f, std::vector<std::span<const double>>{big, big}, out4097));
  for (double v : out4097) ASSERT_EQ(v, 0.25);
}

TEST_F(JitTest, BatchesStopAtChunkBoundariesWhenCancelled) {
  const CompiledFnRef f_ref = *compile_expr(b.prod({x, x}), IdList{x}, b.pool, {std::nullopt, CompileMode::Compile});
    const CompiledFn& f = *f_ref;
  std::vector<double> xs(3 * kBatchChunk, 1.0), out(xs.size(), 0.0);
  const std::vector<std::span<const double>> cols{xs};
  request_cancel();
  auto seq = compiled_fn_call_batch(f, cols, out);
  auto par = compiled_fn_call_batch_par(f, cols, out);
  clear_cancel();
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().stop()->code(), "E-BUDGET-003");
  ASSERT_FALSE(par);
  EXPECT_EQ(par.error().stop()->code(), "E-BUDGET-003");
  // The first chunk of the sequential batch ran before the first poll.
  EXPECT_EQ(out[0], 1.0);
  EXPECT_TRUE(compiled_fn_call_batch(f, cols, out));
}

TEST_F(JitTest, FallbackEvaluatorBindsByPosition) {
  const ExprId e = b.piecewise({{b.pred(PredicateKind::Gt, {x, y}), x}}, y);
  NodeSnapshot snap;
  for (ExprId id : IdList{e, b.pred(PredicateKind::Gt, {x, y}), x, y}) snap.insert(b.pool, id);
  const FallbackEvaluator ev(IdList{x, y, x}, std::move(snap), e);
  EXPECT_EQ(*ev(std::vector<double>{5.0, 1.0}), 5.0);
  EXPECT_EQ(*ev(std::vector<double>{5.0, 1.0, 0.0}), 1.0);       // the later x wins
  EXPECT_TRUE(std::isnan(*ev(std::vector<double>{5.0})));        // y unbound
  EXPECT_EQ(*ev(std::vector<double>{5.0, 1.0, 7.0, 9.0}), 7.0);  // extra values ignored
  const double nan = *ev(std::vector<double>{});
  std::uint64_t bits;
  std::memcpy(&bits, &nan, 8);
  EXPECT_EQ(bits, 0x7FF8000000000000ull);
}

TEST_F(JitTest, UnivariateEvaluator) {
  const ExprId a = b.sym("a");
  const ExprId e = b.sum({b.prod({a, b.pw(x, b.num(2))}), b.num(1)});
  UnivariateEvaluator prog;
  prog.pool = &b.pool;
  prog.root = e;
  prog.var = x;
  EvalProgram p = **build_program(e, IdList{x, a}, b.pool);
  std::vector<double> slots = p.initial_slots;
  prog.mode = UnivariateEvaluator::ProgramMode{std::move(p), {0.0, 3.0}, std::move(slots)};
  EXPECT_EQ(**univariate_eval_at(prog, 2.0), 13.0);
  EXPECT_EQ(**univariate_eval_at(prog, -1.0), 4.0);
  UnivariateEvaluator binds;
  binds.pool = &b.pool;
  binds.root = e;
  binds.var = x;
  binds.mode = UnivariateEvaluator::BindingsMode{F64Bindings{{a, 3.0}}};
  EXPECT_EQ(**univariate_eval_at(binds, 2.0), 13.0);
  UnivariateEvaluator unbound = binds;
  std::get<UnivariateEvaluator::BindingsMode>(unbound.mode).bindings.clear();
  EXPECT_FALSE(*univariate_eval_at(unbound, 2.0));
}

// ---------------------------------------------------------------- the compile cache

TEST_F(JitTest, CompileCacheCountsAndKeys) {
  CompileCache cache;
  const ExprId e = b.sum({b.pw(x, b.num(2)), y});
  EXPECT_FALSE(cache.contains(e, IdList{x, y}));
  auto f1 = cache.compile(e, IdList{x, y}, b.pool);
  auto f2 = cache.compile(e, IdList{x, y}, b.pool);
  EXPECT_EQ(cache.compiles(), 1u);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(f1->get(), f2->get());
  EXPECT_EQ(*compiled_fn_call(**f2, std::vector<double>{3.0, 0.0}), 9.0);
  (void)cache.compile(e, IdList{y, x}, b.pool);
  (void)cache.compile(e, IdList{x, y}, b.pool, {100, CompileMode::Auto});
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cache.contains(e, IdList{x, y}, {100, CompileMode::Auto}));
  EXPECT_EQ(cache.hits(), 1u);
  // A failed compilation counts and stores nothing, every time.
  EXPECT_FALSE(cache.compile(e, IdList{x}, b.pool));
  EXPECT_FALSE(cache.compile(e, IdList{x}, b.pool));
  (void)take_unbound_symbols_error();
  EXPECT_EQ(cache.compiles(), 5u);
  EXPECT_EQ(cache.size(), 3u);
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.compiles(), 5u);
  EXPECT_EQ(*compiled_fn_call(**f1, std::vector<double>{2.0, 1.0}), 5.0);
  (void)cache.compile(e, IdList{x, y}, b.pool);
  EXPECT_EQ(cache.compiles(), 6u);
}

// ---------------------------------------------------------------- C emission of malformed predicates

TEST_F(JitTest, EmissionOfMalformedAndEmptyPredicates) {
  const std::vector<std::string> names{"x"};
  auto emit = [&](ExprId cond) {
    return c_emit_expr(b.piecewise({{cond, b.num(1)}}, b.num(2)), IdList{x}, names, "f", b.pool);
  };
  // An empty conjunction is true and an empty disjunction false: the text says so.
  EXPECT_EQ(*emit(b.pred(PredicateKind::And, {})), "double f(double x) {\n    return ((1) ? (1.0) : (2.0));\n}\n");
  EXPECT_EQ(*emit(b.pred(PredicateKind::Or, {})), "double f(double x) {\n    return ((0) ? (1.0) : (2.0));\n}\n");
  // max of one argument is no C fmax.
  auto one_max = c_emit_expr(b.fn("max", {x}), IdList{x}, names, "f", b.pool);
  EXPECT_EQ(one_max.error().message(), "function 'max' has no C math.h equivalent");
  // A relation with fewer than two operands and a Not without one are refused, not read past their end.
  for (ExprId p : {b.pred(PredicateKind::Lt, {x}), b.pred(PredicateKind::Ge, {}), b.pred(PredicateKind::Not, {})}) {
    auto r = emit(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CEmitError::Kind::NodeNotSupported);
    EXPECT_TRUE(r.error().message().starts_with("expression node not supported in C emission: Predicate { kind: "));
  }
}

TEST(CIdentifiers, LettersDigitsAndUnderscore) {
  for (const char* ok : {"x", "_t0", "fn_name", "\xCE\xB1", "x\xCE\xB2_2", "\xE5\xA4\x89\xE6\x95\xB0", "_"})
    EXPECT_TRUE(is_c_identifier(ok)) << ok;
  for (const char* bad : {"", "2x", "x y", "x-y", "x;", "a\xC2", "\xC0\x80", "x\xE2\x82\xAC", "f(x)", "\xD9\xA3"})
    EXPECT_FALSE(is_c_identifier(bad)) << bad;
}

}  // namespace
}  // namespace talvoro::jit_test
