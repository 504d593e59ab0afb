// The step, rounding and selection primitives: abs, sign, heaviside, diracdelta, floor, ceil,
// round, atan2, min, max and conjugate.
//
// Their f64 values fix a convention at every discontinuity (see each rule); only heaviside
// (θ' = δ) and atan2 (the quotient rule) have derivatives.
#include <cmath>

#include "ball/functions.hpp"
#include "kernel/pool.hpp"
#include "primitive/rules.hpp"
#include "primitive/special.hpp"

namespace talvoro::prim {

namespace {

using F64Unary = double (*)(double);
using BallUnary = Ball (*)(const Ball&);

// Holds everything that differs between the one-argument members as data, so a new member needs
// only a constructor call in add_step. A null function pointer means the primitive has no value of
// that type, and the matching numeric method then declines. The texts are kept as string_views, so
// they must outlive the object, as string literals do.
class StepUnary : public Primitive {
 public:
  StepUnary(std::string_view name, std::string_view prefix, std::string_view suffix, F64Unary f64,
            BallUnary ball = nullptr)
      : name_(name), prefix_(prefix), suffix_(suffix), f64_(f64), ball_(ball) {}
  std::string_view name() const noexcept override { return name_; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, prefix_, args, 1, suffix_);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (f64_ == nullptr || args.size() != 1) return std::nullopt;
    return f64_(args[0]);
  }
  // Members built without a ball function decline here, so sign, heaviside and round have f64
  // values but no enclosure.
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (ball_ == nullptr || args.size() != 1) return std::nullopt;
    return ball_(args[0]);
  }

 private:
  std::string_view name_, prefix_, suffix_;
  F64Unary f64_;
  BallUnary ball_;
};

// A NaN argument has no sign and no step value: NaN passes through.
double sign_f64(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : (x == 0 ? 0.0 : x)); }
// Both zeros compare equal to 0 and give 0.5, so the last branch is reached only by NaN, which is
// returned unchanged.
double heaviside_f64(double x) { return x > 0 ? 1.0 : (x < 0 ? 0.0 : (x == 0 ? 0.5 : x)); }
// Halves away from zero. The constant is the largest double below 0.5, so that
// 0.49999999999999994 + 0.49999999999999994 does not round up to 1.
double round_f64(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

class Heaviside final : public StepUnary {
 public:
  Heaviside() : StepUnary("heaviside", "\u03b8(", ")", heaviside_f64) {}
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    // The argument's derivative is taken first, so a refusal returns before the diracdelta node is
    // interned. args[0] is read without a size test, so the caller must pass at least one
    // argument.
    const auto du = diff_argument(pool, args[0], var);
    if (!du) return std::nullopt;
    const ExprId d = func1(pool, "diracdelta", args[0]);
    return mul_of(pool, {d, *du});
  }
  std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId a,
                                              const ExprPool& pool) const override {
    const ExprId d = func1(pool, "diracdelta", args[0]);
    return std::vector<ExprId>{mul_of(pool, {a, d})};
  }
};

using F64Binary = double (*)(double, double);

// The two-argument counterpart of StepUnary. There is no null test here, so the function pointer
// must be a real function.
class StepBinary : public Primitive {
 public:
  StepBinary(std::string_view name, std::string_view prefix, F64Binary f64) : name_(name), prefix_(prefix), f64_(f64) {}
  std::string_view name() const noexcept override { return name_; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, prefix_, args, 2);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 2) return std::nullopt;
    return f64_(args[0], args[1]);
  }

 private:
  std::string_view name_, prefix_;
  F64Binary f64_;
};

// The least or greatest of two values has none when either is NaN; ties return the second
// operand.
double min_f64(double p, double q) { return std::isnan(p) ? p : (std::isnan(q) ? q : (p < q ? p : q)); }
// NaN is tested first because p > q is false for NaN and would otherwise let the second operand
// through. On a tie the second operand matters only for zeros: max(0.0, -0.0) is -0.0.
double max_f64(double p, double q) { return std::isnan(p) ? p : (std::isnan(q) ? q : (p > q ? p : q)); }

class Atan2 final : public StepBinary {
 public:
  // std::atan2 is overloaded, so the lambda fixes the double version and converts to the plain
  // function pointer.
  Atan2() : StepBinary("atan2", "atan2(", [](double p, double q) { return std::atan2(p, q); }) {}
  // d atan2(y, x) = (x·y' + y·(-1·x'))·(x^2 + y^2)^-1
  std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const override {
    if (args.size() != 2) return std::nullopt;
    const ExprId y = args[0], x = args[1];
    // Both derivatives are taken before a node of the quotient is built, y before x, and a refusal
    // of either declines the whole rule.
    const auto dy = diff_argument(pool, y, var);
    if (!dy) return std::nullopt;
    const auto dx = diff_argument(pool, x, var);
    if (!dx) return std::nullopt;
    // One statement per node keeps the interning order fixed; merging or moving these lines would
    // change it. With y = t, x = 1 and var = t, the factors are 1·1 + t·(-1·0) = 1 and (1 +
    // t^2)^-1, which gives the known derivative of the arctangent.
    const ExprId m1 = int_node(pool, -1);
    const ExprId t = mul_of(pool, {m1, *dx});
    const ExprId a1 = mul_of(pool, {x, *dy});
    const ExprId a2 = mul_of(pool, {y, t});
    const ExprId n = add_of(pool, {a1, a2});
    const ExprId two = int_node(pool, 2);
    const ExprId px = pow_node(pool, x, two);
    const ExprId py = pow_node(pool, y, two);
    const ExprId s = add_of(pool, {px, py});
    // recip interns -1 again and gets the node already made as m1.
    const ExprId r = recip(pool, s);
    return mul_of(pool, {n, r});
  }
};

}  // namespace

void add_step(PrimitiveList& out) {
  out.push_back(std::make_shared<StepUnary>("abs", "|", "|", [](double x) { return std::fabs(x); },
                                            [](const Ball& b) { return b.abs(); }));
  out.push_back(std::make_shared<StepUnary>("sign", "sign(", ")", sign_f64));
  out.push_back(std::make_shared<Heaviside>());
  // The null pointer makes numeric_f64 absent: a delta has no ordinary value at 0. The node stays
  // symbolic and arises as the derivative of heaviside.
  out.push_back(std::make_shared<StepUnary>("diracdelta", "\u03b4(", ")", nullptr));
  out.push_back(std::make_shared<StepUnary>("floor", "floor(", ")", [](double x) { return std::floor(x); },
                                            ball_floor));
  out.push_back(std::make_shared<StepUnary>("ceil", "ceil(", ")", [](double x) { return std::ceil(x); },
                                            ball_ceil));
  // 2.5 plus the constant in round_f64 rounds to 3.0 and truncates to 3; copysign mirrors this, so
  // -2.5 gives -3.
  out.push_back(std::make_shared<StepUnary>("round", "round(", ")", round_f64));
  out.push_back(std::make_shared<Atan2>());
  out.push_back(std::make_shared<StepBinary>("min", "min(", min_f64));
  out.push_back(std::make_shared<StepBinary>("max", "max(", max_f64));
  out.push_back(std::make_shared<StepUnary>("conjugate", "conjugate(", ")", nullptr));
}

}  // namespace talvoro::prim
