// The elementary primitives sin … atan and the display-only entries re, im and arg.
//
// Derivatives (u' the derivative of the argument, every quotient a power with exponent -1):
//   sin: cos(u)·u'            cos: -1·sin(u)·u'          exp: exp(u)·u'
//   log: u^-1·u'              sqrt: u'·(2·sqrt(u))^-1     tan: (1 + tan(u)^2)·u'
//   sinh: cosh(u)·u'          cosh: sinh(u)·u'           tanh: (1 + -1·tanh(u)^2)·u'
//   asin: u'·sqrt(1 + -1·u^2)^-1    acos: -1·u'·sqrt(1 + -1·u^2)^-1    atan: u'·(1 + u^2)^-1
//   cbrt: u'·(3·cbrt(u)^2)^-1
//
// cbrt is the real cube root (cbrt(-8) = -2). It is the kernel's own function, not one of the
// fifty registered primitives: the by-name calls of registry.cpp answer it whenever a registry
// holds no entry of that name, so differentiation, f64 and ball evaluation and the simplifier's
// primitive rule all know it.
#include <cmath>

#include "ball/functions.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "primitive/rules.hpp"

namespace talvoro::prim {

namespace {

using LocalFn = ExprId (*)(ExprId u, const ExprPool& pool);
using F64Fn = double (*)(double);
using BallFn = std::optional<Ball> (*)(const Ball&);

// One row of the table below. It holds plain function pointers, so the lambdas in the table must
// stay captureless to convert. The string views own nothing and rely on the string literals they
// point at.
struct ElementarySpec {
  std::string_view name;
  std::string_view prefix;
  // Builds the derivative with respect to the argument alone, without the chain-rule factor u'.
  LocalFn local;
  // Order of the two chain-rule factors: false gives cos(u)·u' for sin, true gives
  // u'·(2·sqrt(u))^-1 for sqrt.
  bool derivative_first;
  F64Fn f64;
  // Empty where no lemma covers the derivative, as for tanh and acos.
  std::optional<std::string_view> lean;
  // May come back empty. The rows whose ball function returns a plain Ball wrap it in a lambda
  // with an explicit optional return type so that all rows share this signature.
  BallFn ball;
};

// Adapts one table row to the virtual interface: each override forwards to the row, so a new
// function of this shape needs a new row and no new class.
class Elementary final : public UnaryChain {
 public:
  explicit Elementary(const ElementarySpec& s) : s_(s) {}
  std::string_view name() const noexcept override { return s_.name; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, s_.prefix, args, 1);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    // Only a wrong argument count yields nullopt here. A point outside the real domain, such as
    // log(-1), comes back as a NaN inside a filled optional, so callers must test for it
    // separately.
    return s_.f64(args[0]);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return s_.ball(args[0]);
  }
  std::optional<std::string_view> lean_deriv_lemma() const noexcept override { return s_.lean; }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override { return s_.local(u, pool); }
  bool derivative_first() const noexcept override { return s_.derivative_first; }

 private:
  ElementarySpec s_;
};

// 1 + (-1)·u^2, interned as 2; u^2; 1; -1; -1·u^2; the sum.
ExprId one_minus_square(ExprId u, const ExprPool& pool) {
  // Each node gets its own statement, which fixes the order of interning; nested as arguments of
  // one function call, the nodes would be created in an unspecified order.
  const ExprId two = int_node(pool, 2);
  const ExprId q = pow_node(pool, u, two);
  const ExprId one = int_node(pool, 1);
  const ExprId m1 = int_node(pool, -1);
  const ExprId n = mul_of(pool, {m1, q});
  return add_of(pool, {one, n});
}

// (1 - u^2)^(-1/2), which the acos row reuses with its sign flipped. For u = 3/5 the sum is 16/25,
// its root 4/5 and the result 5/4.
ExprId asin_local(ExprId u, const ExprPool& pool) {
  const ExprId s = one_minus_square(u, pool);
  const ExprId r = func1(pool, "sqrt", s);
  return recip(pool, r);
}

const ElementarySpec kSpecs[] = {
    {"sin", "sin(", [](ExprId u, const ExprPool& p) { return func1(p, "cos", u); }, false,
     [](double x) { return std::sin(x); }, "Real.sin_deriv", [](const Ball& b) -> std::optional<Ball> { return ball_sin(b); }},
    {"cos", "cos(",
     [](ExprId u, const ExprPool& p) {
       const ExprId m1 = int_node(p, -1);
       const ExprId s = func1(p, "sin", u);
       return mul_of(p, {m1, s});
     },
     false, [](double x) { return std::cos(x); }, "Real.cos_deriv", [](const Ball& b) -> std::optional<Ball> { return ball_cos(b); }},
    {"exp", "exp(", [](ExprId u, const ExprPool& p) { return func1(p, "exp", u); }, false,
     [](double x) { return std::exp(x); }, "Real.exp_deriv", [](const Ball& b) -> std::optional<Ball> { return ball_exp(b); }},
    {"log", "log(", [](ExprId u, const ExprPool& p) { return recip(p, u); }, false,
     [](double x) { return std::log(x); }, "Real.deriv_log", [](const Ball& b) { return ball_log(b); }},
    {"sqrt", "sqrt(",
     [](ExprId u, const ExprPool& p) {
       // At u = 9 this is (2·3)^-1 = 1/6.
       const ExprId s = func1(p, "sqrt", u);
       const ExprId two = int_node(p, 2);
       const ExprId m = mul_of(p, {two, s});
       return recip(p, m);
     },
     true, [](double x) { return std::sqrt(x); }, "Real.hasDerivAt_sqrt", [](const Ball& b) { return ball_sqrt(b); }},
    {"tan", "tan(",
     [](ExprId u, const ExprPool& p) {
       // The derivative is written through tan itself, so no secant or cosine node is needed: at u
       // = π/4 it gives 1 + 1^2 = 2.
       const ExprId t = func1(p, "tan", u);
       const ExprId two = int_node(p, 2);
       const ExprId q = pow_node(p, t, two);
       const ExprId one = int_node(p, 1);
       return add_of(p, {one, q});
     },
     false, [](double x) { return std::tan(x); }, "Real.hasDerivAt_tan", [](const Ball& b) { return ball_tan(b); }},
    {"sinh", "sinh(", [](ExprId u, const ExprPool& p) { return func1(p, "cosh", u); }, false,
     [](double x) { return std::sinh(x); }, "Real.deriv_sinh", [](const Ball& b) -> std::optional<Ball> { return ball_sinh(b); }},
    {"cosh", "cosh(", [](ExprId u, const ExprPool& p) { return func1(p, "sinh", u); }, false,
     [](double x) { return std::cosh(x); }, "Real.deriv_cosh", [](const Ball& b) -> std::optional<Ball> { return ball_cosh(b); }},
    // tanh has no lemma of its own; sinh's lemma does not certify its derivative.
    {"tanh", "tanh(",
     [](ExprId u, const ExprPool& p) {
       const ExprId t = func1(p, "tanh", u);
       const ExprId two = int_node(p, 2);
       const ExprId q = pow_node(p, t, two);
       const ExprId one = int_node(p, 1);
       const ExprId m1 = int_node(p, -1);
       const ExprId n = mul_of(p, {m1, q});
       return add_of(p, {one, n});
     },
     false, [](double x) { return std::tanh(x); }, std::nullopt, [](const Ball& b) -> std::optional<Ball> { return ball_tanh(b); }},
    {"asin", "asin(", asin_local, true, [](double x) { return std::asin(x); }, "Real.hasDerivAt_arcsin", [](const Ball& b) { return ball_asin(b); }},
    {"acos", "acos(",
     [](ExprId u, const ExprPool& p) {
       // At u = 3/5 asin_local gives 5/4, so this gives -5/4.
       const ExprId r = asin_local(u, p);
       const ExprId m1 = int_node(p, -1);
       return mul_of(p, {m1, r});
     },
     true, [](double x) { return std::acos(x); }, std::nullopt, [](const Ball& b) { return ball_acos(b); }},
    {"atan", "atan(",
     [](ExprId u, const ExprPool& p) {
       // At u = 2 the sum is 5 and the result 1/5. The sum is at least 1 for real u, so the
       // reciprocal exists everywhere on the real line.
       const ExprId two = int_node(p, 2);
       const ExprId q = pow_node(p, u, two);
       const ExprId one = int_node(p, 1);
       const ExprId s = add_of(p, {one, q});
       return recip(p, s);
     },
     true, [](double x) { return std::atan(x); }, "Real.hasDerivAt_arctan'", [](const Ball& b) -> std::optional<Ball> { return ball_atan(b); }},
};

// re, im, arg: a display and nothing else.
class DisplayOnly final : public Primitive {
 public:
  DisplayOnly(std::string_view name, std::string_view prefix) : name_(name), prefix_(prefix) {}
  std::string_view name() const noexcept override { return name_; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, prefix_, args, 1);
  }

 private:
  // Non-owning views: the text passed to the constructor must outlive the object, which the
  // literals in add_elementary do.
  std::string_view name_, prefix_;
};

// cbrt of an exact rational that is a perfect cube (of either sign), and cbrt(u^(3k)) = u^k,
// which holds for every real u since the real cube root is odd and one-to-one.
std::optional<ExprId> cube_root_simplify(ExprId u, const ExprPool& pool) {
  const NodeKind k = pool.kind(u);
  if (k == NodeKind::Integer || k == NodeKind::Rational) {
    BigRat q;
    // An integer becomes a rational with denominator 1, whose cube root is exact, so both kinds
    // share the test below.
    if (k == NodeKind::Integer) mpq_set_z(q.get(), pool.integer(u).to_bigint().get());
    else mpq_set(q.get(), pool.rational(u).get());
    BigInt n, d;
    // mpz_root returns nonzero only for an exact root, and an odd root accepts a negative operand:
    // -8/27 gives n = -2, d = 3, while 2/27 fails on the numerator. Testing the two parts
    // separately finds every cube only if the fraction is in lowest terms: 16/54 equals (2/3)^3,
    // yet neither part is a cube.
    if (mpz_root(n.get(), mpq_numref(q.get()), 3) == 0 || mpz_root(d.get(), mpq_denref(q.get()), 3) == 0)
      return std::nullopt;
    return rational_to_expr(pool, BigRat(n, d));
  }
  // The kind test comes first because the exponent is read only from a Pow node.
  if (k != NodeKind::Pow || pool.kind(pool.pow_exp(u)) != NodeKind::Integer) return std::nullopt;
  const IntRef e = pool.integer(pool.pow_exp(u));
  // The range test must precede to_i64. Zero is excluded explicitly since 0 % 3 is also 0.
  // Negative multiples pass: u^-6 gives third = -2 and so u^-2.
  if (!e.fits_i64() || e.to_i64() == 0 || e.to_i64() % 3 != 0) return std::nullopt;
  const std::int64_t third = e.to_i64() / 3;
  // cbrt(u^3) returns the base itself instead of building a power with exponent 1.
  if (third == 1) return pool.pow_base(u);
  return pow_node(pool, pool.pow_base(u), int_node(pool, third));
}

// A class of its own rather than a table row, because it also overrides simplify and exactly_one,
// for which a row has no field.
class CubeRoot final : public UnaryChain {
 public:
  std::string_view name() const noexcept override { return "cbrt"; }
  std::string display(std::span<const ExprId> args, const ExprPool& pool) const override {
    return display_call(pool, "cbrt(", args, 1);
  }
  std::optional<ExprId> simplify(std::span<const ExprId> args, const ExprPool& pool) const override {
    if (args.size() != 1) return std::nullopt;
    return cube_root_simplify(args[0], pool);
  }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != 1) return std::nullopt;
    // std::cbrt is defined for negative arguments, whereas std::pow(x, 1.0 / 3) gives NaN there.
    return std::cbrt(args[0]);
  }
  std::optional<Ball> numeric_ball(std::span<const Ball> args) const override {
    if (args.size() != 1) return std::nullopt;
    return ball_cbrt(args[0]);
  }

 protected:
  ExprId local(ExprId u, const ExprPool& pool) const override {
    // At u = 8 the root is 2, its square 4 and the result 1/12. At u = 0 the factor has no finite
    // value.
    const ExprId c = func1(pool, "cbrt", u);
    const ExprId two = int_node(pool, 2);
    const ExprId sq = pow_node(pool, c, two);
    const ExprId three = int_node(pool, 3);
    return recip(pool, mul_of(pool, {three, sq}));
  }
  bool derivative_first() const noexcept override { return true; }
  bool exactly_one() const noexcept override { return true; }
};

}  // namespace

// The object is built on the first call and lives until the program ends. Every call returns the
// same one, and the caller must not delete it.
const Primitive& cube_root_primitive() {
  static const CubeRoot kCubeRoot;
  return kCubeRoot;
}

void add_elementary(PrimitiveList& out) {
  // Appends in table order without clearing the list; each object keeps its own copy of its row.
  for (const auto& s : kSpecs) out.push_back(std::make_shared<Elementary>(s));
  out.push_back(std::make_shared<DisplayOnly>("re", "re("));
  out.push_back(std::make_shared<DisplayOnly>("im", "im("));
  out.push_back(std::make_shared<DisplayOnly>("arg", "arg("));
}

}  // namespace talvoro::prim
