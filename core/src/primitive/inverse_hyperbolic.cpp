// asinh, acosh, atanh, erf and erfc.
//
//   asinh' = (sqrt(u^2 + 1))^-1      acosh' = (sqrt(u + -1)·sqrt(u + 1))^-1      atanh' = (1 + -1·u^2)^-1
//   erf'   = 2·(sqrt(pi))^-1·exp(-1·u^2)                               erfc' = -2·(sqrt(pi))^-1·exp(-1·u^2)
//
// The principal acosh is log(u + sqrt(u - 1)·sqrt(u + 1)), analytic off its cut (-inf, 1]; its
// derivative there is 1/(sqrt(u - 1)·sqrt(u + 1)). That product of two principal roots equals
// sqrt(u^2 - 1) only for Re u > 0: at u = -2 it is (i·sqrt(3))·i = -sqrt(3), and the derivative
// of acosh there is -1/sqrt(3) (acosh u = acosh(-u) + i·pi on (-inf, -1)). So the two roots stay
// apart.
#include <cmath>

#include "ball/functions.hpp"
#include "kernel/pool.hpp"
#include "primitive/rules.hpp"

namespace talvoro {

// 2k·(sqrt(pi))^-1, the factor of the error-function derivatives (k = 1 for erf, -1 for erfc).
ExprId erf_scale_expr(std::int64_t k, const ExprPool& pool) {
  using namespace prim;
  const ExprId pi = pi_node(pool);
  const ExprId r = func1(pool, "sqrt", pi);
  const ExprId c = int_node(pool, 2 * k);
  const ExprId p = recip(pool, r);
  return mul_of(pool, {c, p});
}

namespace prim {

namespace {

using LocalFn = ExprId (*)(ExprId u, const ExprPool& pool);

class InverseHyperbolic final : public UnaryChain {
 public:
  InverseHyperbolic(std::string_view name, std::string_view prefix, LocalFn local, bool derivative_first,
                    double (*f64)(double), std::optional<Ball> (*ball)(const Ball&))
      : name_(name), prefix_(prefix), local_(local), first_(derivative_first), f64_(f64), ball_(ball) {}
  std::string_view name() const noexcept override { return name_; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, prefix_, args, 1);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    return f64_(args[0]);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_(args[0]);
  }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override { return local_(u, pool); }
  bool derivative_first() const noexcept override { return first_; }

 private:
  std::string_view name_, prefix_;
  LocalFn local_;
  bool first_;
  double (*f64_)(double);
  std::optional<Ball> (*ball_)(const Ball&);
};

ExprId sqrt_recip(ExprId u, std::int64_t c, const ExprPool& pool) {
  const ExprId two = int_node(pool, 2);
  const ExprId q = pow_node(pool, u, two);
  const ExprId k = int_node(pool, c);
  const ExprId s = add_of(pool, {q, k});
  const ExprId r = func1(pool, "sqrt", s);
  return recip(pool, r);
}

// (sqrt(u + -1)·sqrt(u + 1))^-1
ExprId acosh_local(ExprId u, const ExprPool& pool) {
  const ExprId m1 = int_node(pool, -1);
  const ExprId below = add_of(pool, {u, m1});
  const ExprId one = int_node(pool, 1);
  const ExprId above = add_of(pool, {u, one});
  const ExprId r1 = func1(pool, "sqrt", below);
  const ExprId r2 = func1(pool, "sqrt", above);
  const ExprId r = mul_of(pool, {r1, r2});
  return recip(pool, r);
}

// exp(-1·u^2)·scale
ExprId erf_local(ExprId u, std::int64_t k, const ExprPool& pool) {
  const ExprId two = int_node(pool, 2);
  const ExprId q = pow_node(pool, u, two);
  const ExprId m1 = int_node(pool, -1);
  const ExprId n = mul_of(pool, {m1, q});
  const ExprId e = func1(pool, "exp", n);
  const ExprId c = erf_scale_expr(k, pool);
  return mul_of(pool, {c, e});
}

}  // namespace

void add_inverse_hyperbolic(PrimitiveList& out) {
  out.push_back(std::make_shared<InverseHyperbolic>(
      "asinh", "asinh(", [](ExprId u, const ExprPool& p) { return sqrt_recip(u, 1, p); }, true,
      [](double x) { return std::asinh(x); }, [](const Ball& b) -> std::optional<Ball> { return ball_asinh(b); }));
  out.push_back(std::make_shared<InverseHyperbolic>(
      "acosh", "acosh(", acosh_local, true,
      [](double x) { return std::acosh(x); }, [](const Ball& b) { return ball_acosh(b); }));
  out.push_back(std::make_shared<InverseHyperbolic>(
      "atanh", "atanh(",
      [](ExprId u, const ExprPool& p) {
        const ExprId two = int_node(p, 2);
        const ExprId q = pow_node(p, u, two);
        const ExprId m1 = int_node(p, -1);
        const ExprId n = mul_of(p, {m1, q});
        const ExprId one = int_node(p, 1);
        const ExprId s = add_of(p, {one, n});
        return recip(p, s);
      },
      true,
      // atanh x = log1p(2x/(1 - x))/2, accurate near 0
      [](double x) {
        double t = x + x;
        t = t / (1 - x);
        t = std::log1p(t);
        return t * 0.5;
      },
      [](const Ball& b) { return ball_atanh(b); }));
  out.push_back(std::make_shared<InverseHyperbolic>(
      "erf", "erf(", [](ExprId u, const ExprPool& p) { return erf_local(u, 1, p); }, false,
      [](double x) { return std::erf(x); }, [](const Ball& b) -> std::optional<Ball> { return ball_erf(b); }));
  out.push_back(std::make_shared<InverseHyperbolic>(
      "erfc", "erfc(", [](ExprId u, const ExprPool& p) { return erf_local(u, -1, p); }, false,
      [](double x) { return std::erfc(x); }, [](const Ball& b) -> std::optional<Ball> { return ball_erfc(b); }));
}

}  // namespace prim

}  // namespace talvoro
