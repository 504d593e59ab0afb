// The share of a limit's time that its last numeric check takes: for limits at +∞ (from
// bench/series_limits.py) and at finite points, the best time of `limit` (which runs the check
// in its outermost call) and the best time of the check alone (`probe_limit_value` with the value
// `limit` found), each on an expression built afresh in a new pool. Prints both per limit, then
// the medians and the median of the shares; the target is a check below a fifth of the median
// limit time.
//
//     build/bench/limit_net_bench [repeat]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "primitive/primitive.hpp"

using namespace talvoro;

namespace {

// A small builder over one pool: the symbol x, numbers and the usual functions.
struct Build {
  // Held by reference, so the pool must outlive the builder; the ids the methods return are to be
  // used with this pool only.
  ExprPool& p;
  ExprId x;
  // The symbol is interned through the parameter pool, and p is declared before x, so both members
  // are ready before a recipe runs.
  explicit Build(ExprPool& pool) : p(pool), x(pool.intern_symbol("x", Domain::Real, true)) {}
  ExprId n(long v) { return expr_from_i64(p, v); }
  ExprId q(long a, long b) { return rational_to_expr(p, BigRat::from_i64(a, b)); }
  ExprId add(IdList xs) { return talvoro::add(p, std::move(xs)); }
  ExprId mul(IdList xs) { return talvoro::mul(p, std::move(xs)); }
  ExprId pw(ExprId b, ExprId e) { return talvoro::pow(p, b, e); }
  // There is no separate quotient: log(x)/x is built as the product of log(x) and x to the power
  // -1.
  ExprId inv(ExprId e) { return pw(e, n(-1)); }
  // Differences are likewise sums with a factor -1, so sqrt(x) - x becomes add of sqrt(x) and mul
  // of -1 and x.
  ExprId neg(ExprId e) { return mul({n(-1), e}); }
  // The span covers the by-value parameter a as a one-element argument list, so it is valid only
  // until this call returns.
  ExprId f(const char* name, ExprId a) { return p.intern_func(name, std::span<const ExprId>(&a, 1)); }
};

// The expression is kept as a recipe and not as an id, because main builds it again in two new
// pools per repeat.
struct Case {
  // Only printed as the row's label; nothing compares it with expr, so change the two together.
  const char* text;
  std::function<ExprId(Build&)> expr;
  int point;  // 1: +∞, 0: the point 0
  // The cases at +∞ leave this at its default; those at 0 that involve log(x) or a non-integer
  // power of x set Plus.
  LimitDirection d = LimitDirection::TwoSided;
};

const std::vector<Case>& cases() {
  using D = LimitDirection;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // across the loop in main.
  static const std::vector<Case> all = {
      {"exp(x)*(exp(1/x - exp(-x)) - exp(1/x))",
       [](Build& b) {
         // The inner exponential exp(1/x - exp(-x)), named apart to keep the product below
         // readable.
         const ExprId e1 = b.f("exp", b.add({b.inv(b.x), b.neg(b.f("exp", b.neg(b.x)))}));
         return b.mul({b.f("exp", b.x), b.add({e1, b.neg(b.f("exp", b.inv(b.x)))})});
       },
       1},
      {"exp(-x)", [](Build& b) { return b.f("exp", b.neg(b.x)); }, 1},
      {"x**7*exp(-x)", [](Build& b) { return b.mul({b.pw(b.x, b.n(7)), b.f("exp", b.neg(b.x))}); }, 1},
      {"exp(x)/x**7", [](Build& b) { return b.mul({b.f("exp", b.x), b.pw(b.x, b.n(-7))}); }, 1},
      {"(1 + 1/x)**x", [](Build& b) { return b.pw(b.add({b.n(1), b.inv(b.x)}), b.x); }, 1},
      {"x*(exp(1/x) - 1)", [](Build& b) { return b.mul({b.x, b.add({b.f("exp", b.inv(b.x)), b.n(-1)})}); }, 1},
      {"log(x)/x", [](Build& b) { return b.mul({b.f("log", b.x), b.inv(b.x)}); }, 1},
      {"sqrt(x**2 + x) - x",
       [](Build& b) { return b.add({b.f("sqrt", b.add({b.pw(b.x, b.n(2)), b.x})), b.neg(b.x)}); }, 1},
      {"exp(x)/(1 + exp(x))",
       [](Build& b) { return b.mul({b.f("exp", b.x), b.inv(b.add({b.n(1), b.f("exp", b.x)}))}); }, 1},
      {"(exp(x) + x)*exp(-x)",
       [](Build& b) { return b.mul({b.add({b.f("exp", b.x), b.x}), b.f("exp", b.neg(b.x))}); }, 1},
      {"x/exp(sqrt(x))", [](Build& b) { return b.mul({b.x, b.inv(b.f("exp", b.f("sqrt", b.x)))}); }, 1},
      {"exp(sqrt(x))/x**3", [](Build& b) { return b.mul({b.f("exp", b.f("sqrt", b.x)), b.pw(b.x, b.n(-3))}); }, 1},
      {"exp(x + exp(-x)) - exp(x)",
       [](Build& b) { return b.add({b.f("exp", b.add({b.x, b.f("exp", b.neg(b.x))})), b.neg(b.f("exp", b.x))}); },
       1},
      {"x*log(1 + 1/x)", [](Build& b) { return b.mul({b.x, b.f("log", b.add({b.n(1), b.inv(b.x)}))}); }, 1},
      {"(x**2 + x + 1)/(2*x**2 + 3)",
       [](Build& b) {
         return b.mul({b.add({b.pw(b.x, b.n(2)), b.x, b.n(1)}),
                       b.inv(b.add({b.mul({b.n(2), b.pw(b.x, b.n(2))}), b.n(3)}))});
       },
       1},
      {"sinh(x)/exp(x)", [](Build& b) { return b.mul({b.f("sinh", b.x), b.inv(b.f("exp", b.x))}); }, 1},
      {"x*sin(1/x)", [](Build& b) { return b.mul({b.x, b.f("sin", b.inv(b.x))}); }, 1},
      {"x**100*exp(-x**2)",
       [](Build& b) { return b.mul({b.pw(b.x, b.n(100)), b.f("exp", b.neg(b.pw(b.x, b.n(2))))}); }, 1},
      {"log(exp(x) + x) - x", [](Build& b) { return b.add({b.f("log", b.add({b.f("exp", b.x), b.x})), b.neg(b.x)}); },
       1},
      {"x**(1/x)", [](Build& b) { return b.pw(b.x, b.inv(b.x)); }, 1},
      {"log(log(x))/log(x)", [](Build& b) { return b.mul({b.f("log", b.f("log", b.x)), b.inv(b.f("log", b.x))}); },
       1},
      {"log(1 + x)/x", [](Build& b) { return b.mul({b.f("log", b.add({b.n(1), b.x})), b.inv(b.x)}); }, 1},
      {"sqrt(x)", [](Build& b) { return b.f("sqrt", b.x); }, 1},
      {"atan(x)", [](Build& b) { return b.f("atan", b.x); }, 1},
      {"log(x)**50/x**(1/10)", [](Build& b) { return b.mul({b.pw(b.f("log", b.x), b.n(50)), b.pw(b.x, b.q(-1, 10))}); },
       1},
      {"x**(1/100)/log(x)**100",
       [](Build& b) { return b.mul({b.pw(b.x, b.q(1, 100)), b.pw(b.f("log", b.x), b.n(-100))}); }, 1},
      {"sin(x)/x at 0", [](Build& b) { return b.mul({b.f("sin", b.x), b.inv(b.x)}); }, 0},
      {"(1 - cos(x))/x**2 at 0",
       [](Build& b) { return b.mul({b.add({b.n(1), b.neg(b.f("cos", b.x))}), b.pw(b.x, b.n(-2))}); }, 0},
      {"x*log(x) at 0+", [](Build& b) { return b.mul({b.x, b.f("log", b.x)}); }, 0, D::Plus},
      {"x**x at 0+", [](Build& b) { return b.pw(b.x, b.x); }, 0, D::Plus},
      {"x**(1/1000) at 0+", [](Build& b) { return b.pw(b.x, b.q(1, 1000)); }, 0, D::Plus},
  };
  return all;
}

// Uses the steady clock, which clock adjustments do not move, and returns fractional seconds.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's vector in case order. The vector must not be empty.
// For 4, 1, 3, 2 the sorted middle pair is 2 and 3 and the result 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // No argument means 20 repeats. Text that atoi reads as 0, and negative numbers, are raised to
  // 1, so the loop below runs at least once.
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  install_primitive_hooks();
  std::vector<double> limit_times, net_times, shares;
  std::printf("%-44s %12s %12s %7s\n", "limit", "limit (ms)", "check (ms)", "share");
  for (const Case& c : cases()) {
    // Both start far above a plausible time in seconds, so the first measurement replaces them.
    // The minimum over the repeats is kept because interference from the system only adds time.
    double t_limit = 1e9, t_net = 1e9;
    // Stays in place when limit gives no result in any repeat.
    std::string value = "refused";
    for (int i = 0; i < repeat; ++i) {
      ExprPool pool;
      Build b(pool);
      const ExprId e = c.expr(b);
      const ExprId a = c.point ? pos_infinity(pool) : b.n(0);
      // The clock starts after the expression and the point exist, so building them is not
      // counted.
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = limit(e, b.x, a, c.d, pool);
      t_limit = std::min(t_limit, seconds_since(t0));
      // A refusal still counts in the limit time, but there is no value to check. The check time
      // becomes 0, so the case enters the medians with a share of 0%.
      if (!r) {
        t_net = 0;
        continue;
      }
      // The check alone, on the same question in a pool of its own.
      ExprPool pool2;
      Build b2(pool2);
      const ExprId e2 = c.expr(b2);
      const ExprId a2 = c.point ? pos_infinity(pool2) : b2.n(0);
      // This call is not timed. It supplies the value to check in terms of pool2, since r was
      // computed over the other pool.
      const auto r2 = limit(e2, b2.x, a2, c.d, pool2);
      const auto t1 = std::chrono::steady_clock::now();
      const NetFinding f = probe_limit_value(e2, b2.x, a2, c.d, *r2, {}, pool2);
      t_net = std::min(t_net, seconds_since(t1));
      // Overwritten in each repeat that reaches the check, so the last such one decides. Any
      // finding other than Contradicted prints as "value".
      value = f.kind == NetFinding::Kind::Contradicted ? "contradicted" : "value";
    }
    limit_times.push_back(t_limit);
    net_times.push_back(t_net);
    // The median of these shares can differ from the ratio of the medians. With limit times 1, 2,
    // 10 and checks 0.5, 0.2, 1 the shares are 0.5, 0.1, 0.1 with median 10%, while the medians
    // 0.5 and 2 give 25%.
    shares.push_back(t_net / t_limit);
    std::printf("%-44s %12.4f %12.4f %6.1f%% %s\n", c.text, t_limit * 1e3, t_net * 1e3, 100 * t_net / t_limit,
                value.c_str());
  }
  std::printf("\nmedian limit time %.4f ms, median check time %.4f ms (%.1f%% of it); median share %.1f%%\n",
              median(limit_times) * 1e3, median(net_times) * 1e3, 100 * median(net_times) / median(limit_times),
              100 * median(shares));
  // The exit status does not reflect the findings: a contradicted value or a share above the
  // target shows only in the printed table.
  return 0;
}
