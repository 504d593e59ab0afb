// A tour of the expression kernel: build expressions in a pool, show them as plain text,
// Unicode, LaTeX and Graphviz, save the pool to a file and load it back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/dot.hpp"
#include "kernel/pool.hpp"
#include "kernel/pool_persist.hpp"
#include "kernel/pretty.hpp"

using namespace talvoro;

namespace {

ExprId symbol(const ExprPool& p, const char* name, Domain d = Domain::Real) {
  return p.intern(node::Symbol{name, d, true});
}
ExprId func(const ExprPool& p, const char* name, IdList args) { return p.intern(node::Func{name, std::move(args)}); }

void show(const ExprPool& p, const char* title, ExprId e) {
  std::printf("%s\n  text:    %s\n  unicode: %s\n  latex:   %s\n", title, fmt_expr(p, e).c_str(),
              to_unicode(p, e).c_str(), to_latex(p, e).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ExprPool p;
  const ExprId x = symbol(p, "x"), y = symbol(p, "y"), alpha = symbol(p, "alpha", Domain::Positive);
  const ExprId two = expr_from_i64(p, 2), minus_one = expr_from_i64(p, -1);

  // sin(x)^2 + cos(x)^2, with the shared argument x stored once.
  const ExprId pyth = add(p, {pow(p, func(p, "sin", {x}), two), pow(p, func(p, "cos", {x}), two)});
  // (x + 1/2 y) / (alpha - x)
  const ExprId half = rational_to_expr(p, BigRat::from_i64(1, 2));
  const ExprId frac = mul(p, {add(p, {x, mul(p, {half, y})}), pow(p, add(p, {alpha, mul(p, {minus_one, x})}), minus_one)});
  // exp(-x^2) * sqrt(alpha)
  const ExprId gauss = mul(p, {func(p, "exp", {mul(p, {minus_one, pow(p, x, two)})}), func(p, "sqrt", {alpha})});
  // |x| as a piecewise expression, and a quantified statement
  const ExprId zero = expr_from_i64(p, 0);
  const ExprId absx = piecewise(p, {{pred_ge(p, x, zero), x}}, mul(p, {minus_one, x}));
  const ExprId stmt = forall(p, x, pred_ge(p, pow(p, x, two), zero));

  // Equal subexpressions are one node: building the identity again interns nothing new.
  const std::uint64_t before = p.len();
  const ExprId again = add(p, {pow(p, func(p, "cos", {x}), two), pow(p, func(p, "sin", {x}), two)});
  std::printf("sin(x)^2 + cos(x)^2 built twice: same id %s, new nodes %llu\n\n", again == pyth ? "yes" : "no",
              static_cast<unsigned long long>(p.len() - before));

  show(p, "identity", pyth);
  show(p, "quotient", frac);
  show(p, "gaussian", gauss);
  show(p, "absolute value", absx);
  show(p, "statement", stmt);
  std::printf("\nGraphviz of the identity (shared nodes drawn once):\n%s\n", to_dot(p, pyth).c_str());

  const std::string path = argc > 1 ? argv[1] : "demo.pool";
  if (auto saved = save_pool(p, path); !saved) {
    std::printf("save failed: [%s] %s\n", std::string(saved.error().code()).c_str(), saved.error().message().c_str());
    return EXIT_FAILURE;
  }
  auto loaded = load_pool(path);
  if (!loaded.has_pool()) {
    std::printf("load failed\n");
    return EXIT_FAILURE;
  }
  const auto q = loaded.take_pool();
  // Records are written in id order and every sum and product here is in canonical form, so
  // the loaded pool has the same ids.
  std::printf("saved %llu nodes to %s and loaded them back: %s\n", static_cast<unsigned long long>(p.len()),
              path.c_str(), fmt_expr(*q, frac) == fmt_expr(p, frac) && q->len() == p.len() ? "identical" : "DIFFERENT");
  std::remove(path.c_str());
  return EXIT_SUCCESS;
}
