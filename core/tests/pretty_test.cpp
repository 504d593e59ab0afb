/*
 * Builds expressions in a builder's pool and compares the text and binding strength that the LaTeX
 * and Unicode printers give them. The fixture owns the builder, so an expression id has meaning
 * only together with that fixture's pool. Tables of cases go through a shared helper that compares
 * texts alone, while tests that care about wrapping call the render functions, which also return a
 * precedence. That number decides where a parent puts parentheses: a child that binds too loosely
 * for its place is wrapped. Further tests cover long numeric products, a node used twice and an id
 * outside the pool.
 */
#include "kernel/pretty.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_builder.hpp"

namespace talvoro::pretty_test {
namespace {

using test_support::ExprBuilder;
using PK = PredicateKind;

// One expression with the full text expected from each printer. The texts are compared byte for
// byte, so spaces, thin LaTeX spacing and UTF-8 glyphs all count.
struct PrettyCase {
  ExprId id;
  std::string latex;
  std::string unicode;
};

class Pretty : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and the ids below
  // are made by calling the builder.
  ExprBuilder b;
  // The symbol named "b" is held in bb, because b is already the builder.
  ExprId x = b.sym("x"), y = b.sym("y"), a = b.sym("a"), bb = b.sym("b"), c = b.sym("c");
  ExprId zero = b.num(0), one = b.num(1), two = b.num(2), three = b.num(3);
  ExprId m1 = b.num(-1), m2 = b.num(-2);

  // There is no quotient node in these tests: x/y is written as the product of x and y^-1, and the
  // printers have to recover the fraction bar from the negative exponent.
  ExprId inv(ExprId e) { return b.pw(e, m1); }

  // Uses EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
  void check(const std::vector<PrettyCase>& cases) {
    for (const PrettyCase& k : cases) {
      // The trace lasts to the end of the loop body, so a failure in either printer names the case
      // by its expected Unicode text.
      SCOPED_TRACE(k.unicode);
      EXPECT_EQ(to_latex(b.pool, k.id), k.latex);
      EXPECT_EQ(to_unicode(b.pool, k.id), k.unicode);
    }
  }
};

// One case or a few for each kind of node. Two denominators are gathered into one: 2·x⁻¹·y⁻¹
// becomes a single fraction over "x y", and the Unicode printer then puts both sides in
// parentheses, "(2)/(x·y)", where a single denominator gives plain "x/y". LaTeX writes a space
// between factors but \cdot before one that starts with a digit, as in 3 \cdot 2^x, since "3 2^x"
// would read as 32^x.
TEST_F(Pretty, Examples) {
  ExprId pw = b.piecewise({{b.pred(PK::Gt, {x, zero}), x}}, zero);
  check({
      {b.sum({x, b.prod({m2, y})}), "x - 2 y", "x - 2·y"},
      {b.prod({m1, x}), "-x", "-x"},
      {b.prod({b.rat(1, 2), x}), R"(\frac{1}{2} x)", "½·x"},
      {b.prod({b.rat(3, 7), x}), R"(\frac{3}{7} x)", "3/7·x"},
      {b.prod({x, inv(y)}), R"(\frac{x}{y})", "x/y"},
      {b.prod({two, inv(x), inv(y)}), R"(\frac{2}{x y})", "(2)/(x·y)"},
      {inv(x), R"(\frac{1}{x})", "x⁻¹"},
      {b.prod({x, x}), "x^2", "x²"},
      {b.prod({x, b.flt(1.5)}), R"(x \cdot 1.5000000000000000)", "x·1.5000000000000000"},
      {b.prod({three, b.pw(two, x)}), R"(3 \cdot 2^x)", "3·2^(x)"},
      {b.pw(x, b.rat(1, 2)), R"(\sqrt{x})", "√x"},
      {b.pw(x, b.rat(1, 3)), R"(\sqrt[3]{x})", "∛x"},
      {b.pw(x, b.rat(1, 5)), R"(\sqrt[5]{x})", "⁵√x"},
      {b.pw(b.sum({x, one}), two), R"(\left(x + 1\right)^2)", "(x + 1)²"},
      {b.pw(x, b.num(10)), "x^{10}", "x¹⁰"},
      {b.pw(x, one), "x^1", "x"},
      {b.pw(x, y), "x^y", "x^(y)"},
      {b.pw(b.pw(x, two), three), R"(\left(x^2\right)^3)", "(x²)³"},
      {b.fn("exp", {x}), "e^x", "e^(x)"},
      {b.fn("exp", {two}), "e^2", "e²"},
      {b.fn("exp", {b.sum({x, one})}), "e^{x + 1}", "e^(x + 1)"},
      {b.fn("log", {x}), R"(\ln\!\left(x\right))", "ln(x)"},
      {b.fn("log", {x, y}), R"(\ln\!\left(x, y\right))", "log(x, y)"},
      {b.fn("my_fn", {x}), R"(\operatorname{my\_fn}\!\left(x\right))", "my_fn(x)"},
      {b.rat(-1, 2), R"(-\frac{1}{2})", "-½"},
      {b.flt(0.5), R"(5.0000000000000000 \times 10^{-1})", "5.0000000000000000e-1"},
      {b.pred(PK::Not, {b.pred(PK::Lt, {x, one})}), R"(\lnot \left(x < 1\right))", "¬(x < 1)"},
      {b.pred(PK::And, {b.pred(PK::Lt, {x, one}), b.pred(PK::Gt, {y, two})}), R"(x < 1 \land y > 2)",
       "x < 1 ∧ y > 2"},
      {b.pred(PK::Lt, {a, bb, c}), "a < b < c", "a < b < c"},
      {pw, R"(\begin{cases} x & \text{if } x > 0 \\ 0 & \text{otherwise} \end{cases})",
       "{ x  if x > 0\n  0  otherwise }"},
  });
}

// A LaTeX name splits at its first underscore, so a_b_c becomes {a}_{b_c}, or before a run of
// digits that reaches the end: x12 splits, x1y and 2x do not. Greek names match by exact case, so
// "ALPHA" stays as it is. The Unicode printer translates only a whole name: "alpha" gives α while
// "alpha_max" is left untouched.
TEST_F(Pretty, Symbols) {
  struct SymCase {
    const char* name;
    const char* latex;
    const char* unicode;
  };
  const SymCase cases[] = {
      {"alpha", R"(\alpha)", "α"},
      {"Omega", R"(\Omega)", "Ω"},
      {"Alpha", R"(\Alpha)", "Α"},
      {"phi", R"(\phi)", "φ"},
      {"lamda", R"(\lambda)", "λ"},
      {"oo", R"(\infty)", "∞"},
      {"inf", R"(\infty)", "∞"},
      {"omicron", "omicron", "omicron"},
      {"ALPHA", "ALPHA", "ALPHA"},
      {"x_1", "{x}_{1}", "x_1"},
      {"alpha_max", R"({\alpha}_{max})", "alpha_max"},
      {"x_", "{x}_{}", "x_"},
      {"a_b_c", "{a}_{b_c}", "a_b_c"},
      {"x12", "{x}_{12}", "x12"},
      {"beta2", R"({\beta}_{2})", "beta2"},
      {"x1y", "x1y", "x1y"},
      {"2x", "2x", "2x"},
      {"∞", "∞", "∞"},
      {"I", "I", "I"},
  };
  for (const SymCase& k : cases) {
    SCOPED_TRACE(k.name);
    const ExprId s = b.sym(k.name);
    // The render functions return the text with its precedence; to_latex and to_unicode give the
    // text alone.
    const Rendered l = latex_render(b.pool, s);
    const Rendered u = unicode_render(b.pool, s);
    EXPECT_EQ(l.text, k.latex);
    EXPECT_EQ(u.text, k.unicode);
    // 100 is the level of an atom, which no parent needs to wrap. A subscripted name such as
    // {x}_{1} keeps it.
    EXPECT_EQ(l.prec, 100);
    EXPECT_EQ(u.prec, 100);
  }
}

// A minus sign lowers a number from 100 to 25, which is below a power (30), so -2 as a base is
// written (-2)^(x). A fraction is 20 in LaTeX with either sign. In Unicode it depends on the
// glyph: ¾ is one character and ranks as an atom, -¾ ranks 25, and 4/7 has no glyph and ranks 20
// like a product. Floats written with a power of ten also rank 20.
TEST_F(Pretty, NumbersAndTheirPrecedence) {
  // Each printer has its own precedence column because the same number can be an atom in one and a
  // fraction in the other: 3/4 is 20 in LaTeX and 100 in Unicode.
  struct NumCase {
    ExprId id;
    const char* latex;
    int latex_prec;
    const char* unicode;
    int unicode_prec;
  };
  const NumCase cases[] = {
      {b.num(7), "7", 100, "7", 100},
      {b.num(-7), "-7", 25, "-7", 25},
      {b.rat(3, 4), R"(\frac{3}{4})", 20, "¾", 100},
      {b.rat(-3, 4), R"(-\frac{3}{4})", 20, "-¾", 25},
      {b.rat(1, 10), R"(\frac{1}{10})", 20, "⅒", 100},
      {b.rat(7, 8), R"(\frac{7}{8})", 20, "⅞", 100},
      {b.rat(4, 7), R"(\frac{4}{7})", 20, "4/7", 20},
      {b.rat(-11, 2), R"(-\frac{11}{2})", 20, "-11/2", 20},
      {b.rat(1, 11), R"(\frac{1}{11})", 20, "1/11", 20},
      {b.flt(1.5), "1.5000000000000000", 100, "1.5000000000000000", 100},
      {b.flt(-1.5), "-1.5000000000000000", 25, "-1.5000000000000000", 25},
      {b.flt(1e17), R"(1.0000000000000000 \times 10^{17})", 20, "1.0000000000000000e17", 20},
      {b.flt(std::numeric_limits<double>::infinity()), "inf", 100, "inf", 100},
      {b.flt(-std::numeric_limits<double>::infinity()), "-inf", 25, "-inf", 25},
  };
  for (const NumCase& k : cases) {
    SCOPED_TRACE(k.unicode);
    const Rendered l = latex_render(b.pool, k.id);
    const Rendered u = unicode_render(b.pool, k.id);
    EXPECT_EQ(l.text, k.latex);
    EXPECT_EQ(l.prec, k.latex_prec);
    EXPECT_EQ(u.text, k.unicode);
    EXPECT_EQ(u.prec, k.unicode_prec);
  }
}

// A negative term turns the joining "+" into "-", but in first place it keeps its own sign: "-2 +
// x". Equal factors become a power only when they stand next to each other, so x·x·y gives x²·y
// and x·y·x stays as written. A coefficient of -1 leaves just the sign before other factors, yet
// prints as "-1" when there are none; a coefficient of 0 is kept and does not remove the other
// factors.
TEST_F(Pretty, SumsAndProducts) {
  // A sum ranks 10, below the 20 of a product, so this one has to appear in parentheses wherever
  // it is a factor.
  ExprId xp1 = b.sum({x, one});
  check({
      {b.sum({x, b.prod({m1, y}), three}), "x - y + 3", "x - y + 3"},
      {b.sum({b.prod({m1, x}), y}), "-x + y", "-x + y"},
      {b.sum({x, b.rat(-1, 2)}), R"(x - \frac{1}{2})", "x - ½"},
      {b.sum({x, b.flt(-1.5)}), "x - 1.5000000000000000", "x - 1.5000000000000000"},
      {b.sum({m2, x}), "-2 + x", "-2 + x"},
      // A summand that is not a number or product keeps its text, unwrapped.
      {b.sum({x, b.sum({y, one})}), "x + y + 1", "x + y + 1"},
      // Coefficients multiply into one number in front; a factor below product precedence,
      // or one beginning with "-", is wrapped.
      {b.prod({x, two, three}), "6 x", "6·x"},
      {b.prod({m1, xp1}), R"(-\left(x + 1\right))", "-(x + 1)"},
      {b.prod({x, b.prod({m1, y})}), R"(x \left(-y\right))", "x·(-y)"},
      {b.prod({two, x, x, y}), "2 x^2 y", "2·x²·y"},
      {b.prod({x, y, x}), "x y x", "x·y·x"},
      {b.prod({xp1, xp1}), R"(\left(x + 1\right)^2)", "(x + 1)²"},
      {b.prod({b.pw(x, two), b.pw(x, two)}), R"(\left(x^2\right)^2)", "(x²)²"},
      // Products of numbers only.
      {b.prod({two, b.rat(1, 2)}), "1", "1"},
      {b.prod({m1, one}), "-1", "-1"},
      {b.prod({m2, three}), "-6", "-6"},
      {b.prod({b.rat(-2, 3), three}), "-2", "-2"},
      {b.prod({zero, x}), "0 x", "0·x"},
      // Denominators.
      {b.prod({x, inv(xp1)}), R"(\frac{x}{\left(x + 1\right)})", "x/(x + 1)"},
      {b.prod({x, b.pw(y, m2)}), R"(\frac{x}{y^2})", "x/y²"},
      {b.prod({inv(x), inv(x)}), R"(\frac{1}{x^2})", "1/x²"},
      {b.prod({inv(x), inv(y)}), R"(\frac{1}{x y})", "(1)/(x·y)"},
      {b.prod({m1, inv(x)}), R"(-\frac{1}{x})", "-1/x"},
      {b.prod({b.rat(3, 2), inv(b.pw(x, two))}), R"(\frac{\frac{3}{2}}{x^2})", "3/2/(x²)"},
      {b.prod({x, b.pw(y, b.num(-12))}), R"(\frac{x}{y^{12}})", "x/y¹²"},
      {b.prod({x, b.pw(m2, m1)}), R"(\frac{x}{\left(-2\right)})", "x/(-2)"},
  });
}

// An integer exponent becomes superscript digits in Unicode, and other exponents go into "^( )".
// LaTeX drops the braces around an exponent of one character, counted in characters and not bytes:
// é takes two bytes in UTF-8 and still gives x^é, while 10 and \alpha need braces. Exponents of
// the form 1/n become roots, but -1/2 stays an exponent. For n above 4 the Unicode root is built
// from superscript digits before √, as in ¹²√x.
TEST_F(Pretty, Powers) {
  check({
      {b.pw(m2, x), R"(\left(-2\right)^x)", "(-2)^(x)"},
      {b.pw(b.rat(3, 4), x), R"(\left(\frac{3}{4}\right)^x)", "¾^(x)"},
      {b.pw(b.rat(-1, 2), x), R"(\left(-\frac{1}{2}\right)^x)", "(-½)^(x)"},
      {b.pw(b.rat(3, 7), two), R"(\left(\frac{3}{7}\right)^2)", "(3/7)²"},
      {b.pw(x, b.num(-12)), "x^{-12}", "x⁻¹²"},
      {b.pw(x, b.sum({y, one})), "x^{y + 1}", "x^(y + 1)"},
      {b.pw(x, b.sym("alpha")), R"(x^{\alpha})", "x^(α)"},
      {b.pw(x, b.sym("é")), "x^é", "x^(é)"},
      {b.pw(x, b.rat(-1, 2)), R"(x^{-\frac{1}{2}})", "x^(-½)"},
      {b.pw(b.sum({x, one}), b.rat(1, 2)), R"(\sqrt{x + 1})", "√(x + 1)"},
      {b.pw(b.pw(x, two), b.rat(1, 3)), R"(\sqrt[3]{x^2})", "∛(x²)"},
      {b.pw(x, b.rat(1, 4)), R"(\sqrt[4]{x})", "∜x"},
      {b.pw(x, b.rat(1, 12)), R"(\sqrt[12]{x})", "¹²√x"},
      {b.pw(b.sum({x, one}), m1), R"(\frac{1}{\left(x + 1\right)})", "(x + 1)⁻¹"},
      {b.pw(b.prod({two, x}), m1), R"(\frac{1}{2 x})", "(2·x)⁻¹"},
      {b.pw(b.fn("sqrt", {x}), two), R"(\sqrt{x}^2)", "(√x)²"},
      {b.pw(b.fn("exp", {x}), two), R"(\left(e^x\right)^2)", "(e^(x))²"},
      {b.pw(b.fn("sin", {x}), two), R"(\sin\!\left(x\right)^2)", "sin(x)²"},
  });
}

// The special Unicode names depend on the argument count: asin of one argument prints as arcsin,
// of two as plain asin. LaTeX keeps \arcsin for both. Forms that enclose their argument, such as
// |x|, need exactly one; abs of two falls back to an ordinary call. EllipticPi gets its n;φ|m
// layout only with three arguments.
TEST_F(Pretty, Functions) {
  ExprId phi = b.sym("phi"), m = b.sym("m"), n = b.sym("n");
  check({
      {b.fn("sin", {x}), R"(\sin\!\left(x\right))", "sin(x)"},
      {b.fn("asin", {x}), R"(\arcsin\!\left(x\right))", "arcsin(x)"},
      {b.fn("asin", {x, y}), R"(\arcsin\!\left(x, y\right))", "asin(x, y)"},
      {b.fn("atanh", {x}), R"(\operatorname{artanh}\!\left(x\right))", "atanh(x)"},
      {b.fn("gamma", {x}), R"(\Gamma\!\left(x\right))", "Γ(x)"},
      {b.fn("digamma", {x}), R"(\psi\!\left(x\right))", "ψ(x)"},
      {b.fn("trigamma", {x}), R"(\psi_1\!\left(x\right))", "ψ₁(x)"},
      {b.fn("dilog", {x}), R"(\operatorname{Li}_2\!\left(x\right))", "Li₂(x)"},
      {b.fn("fresnels", {x}), R"(S\!\left(x\right))", "S(x)"},
      {b.fn("lambert_w", {x}), R"(W\!\left(x\right))", "W(x)"},
      {b.fn("bessel_j1", {x}), R"(J_1\!\left(x\right))", "J₁(x)"},
      {b.fn("Sin", {x}), R"(\operatorname{Sin}\!\left(x\right))", "Sin(x)"},
      {b.fn("atan2", {y, x}), R"(\operatorname{atan2}\!\left(y, x\right))", "atan2(y, x)"},
      {b.fn("f", {}), R"(\operatorname{f}\!\left(\right))", "f()"},
      // Arguments are never wrapped.
      {b.fn("f", {b.pred(PK::Or, {a, bb}), b.sum({x, one})}), R"(\operatorname{f}\!\left(a \lor b, x + 1\right))",
       "f(a ∨ b, x + 1)"},
      {b.fn("abs", {x}), R"(\left|x\right|)", "|x|"},
      {b.fn("abs", {b.fn("abs", {x})}), R"(\left|\left|x\right|\right|)", "|(|x|)|"},
      {b.fn("abs", {x, y}), R"(\operatorname{abs}\!\left(x, y\right))", "abs(x, y)"},
      {b.fn("exp", {m1}), "e^{-1}", "e⁻¹"},
      {b.fn("exp", {b.sym("é")}), "e^é", "e^(é)"},
      {b.fn("sqrt", {x}), R"(\sqrt{x})", "√x"},
      {b.fn("sqrt", {b.sum({x, one})}), R"(\sqrt{x + 1})", "√(x + 1)"},
      {b.fn("sqrt", {b.pw(x, three)}), R"(\sqrt{x^3})", "√(x³)"},
      {b.fn("floor", {x}), R"(\lfloor x \rfloor)", "⌊x⌋"},
      {b.fn("ceil", {b.sum({x, one})}), R"(\lceil x + 1 \rceil)", "⌈x + 1⌉"},
      {b.fn("EllipticK", {m}), R"(K\!\left(m\right))", "EllipticK(m)"},
      {b.fn("EllipticE", {m}), R"(E\!\left(m\right))", "EllipticE(m)"},
      {b.fn("EllipticE", {phi, m}), R"(E\!\left(\phi\,\middle|\,m\right))", "EllipticE(φ, m)"},
      {b.fn("EllipticF", {phi, m}), R"(F\!\left(\phi\,\middle|\,m\right))", "EllipticF(φ, m)"},
      {b.fn("EllipticPi", {n, phi, m}), R"(\Pi\!\left(n;\phi\,\middle|\,m\right))", "EllipticPi(n, φ, m)"},
      {b.fn("EllipticPi", {n, phi}), R"(\operatorname{EllipticPi}\!\left(n, \phi\right))", "EllipticPi(n, φ)"},
  });
  // exp binds like a power in both printers, sqrt only in Unicode, whatever the form.
  EXPECT_EQ(latex_render(b.pool, b.fn("exp", {x, y})).prec, 30);
  // With two arguments exp has no e^x form and is written as a call, although its precedence
  // remains that of a power.
  EXPECT_EQ(latex_render(b.pool, b.fn("exp", {x, y})).text, R"(\operatorname{exp}\!\left(x, y\right))");
  EXPECT_EQ(unicode_render(b.pool, b.fn("exp", {x, y})).text, "exp(x, y)");
  // The LaTeX radical covers its argument with a bar and so counts as an atom, while the Unicode √
  // is only a prefix. That is why a squared root prints as \sqrt{x}^2 in one and as (√x)² in the
  // other.
  EXPECT_EQ(latex_render(b.pool, b.fn("sqrt", {x})).prec, 100);
  EXPECT_EQ(unicode_render(b.pool, b.fn("sqrt", {x})).prec, 30);
  EXPECT_EQ(unicode_render(b.pool, b.fn("sin", {x})).prec, 100);
}

// Covers predicates, quantifiers, BigO, RootSum and piecewise. An Or (4) inside an And (6) is
// wrapped, while an And inside an Or is not. Not (9) wraps a relation (8) and also another Not,
// but leaves a sum (10) bare, giving "¬x + 1". A relation inside a relation stays unwrapped. True
// prints no arguments, an And of one prints just that one, and an empty And prints nothing.
TEST_F(Pretty, LogicQuantifiersAndOthers) {
  ExprId lt = b.pred(PK::Lt, {x, one});
  ExprId gt = b.pred(PK::Gt, {y, two});
  ExprId t = b.sym("t");
  check({
      {b.pred(PK::True, {x}), R"(\top)", "⊤"},
      {b.pred(PK::False, {}), R"(\bot)", "⊥"},
      {b.pred(PK::Le, {x, y}), R"(x \le y)", "x ≤ y"},
      {b.pred(PK::Ne, {x, y}), R"(x \ne y)", "x ≠ y"},
      {b.pred(PK::And, {b.pred(PK::Or, {lt, gt}), b.pred(PK::Eq, {x, y})}),
       R"(\left(x < 1 \lor y > 2\right) \land x = y)", "(x < 1 ∨ y > 2) ∧ x = y"},
      {b.pred(PK::Or, {b.pred(PK::And, {lt, gt}), a}), R"(x < 1 \land y > 2 \lor a)", "x < 1 ∧ y > 2 ∨ a"},
      {b.pred(PK::Eq, {b.pred(PK::Lt, {a, bb}), c}), "a < b = c", "a < b = c"},
      {b.pred(PK::Not, {b.pred(PK::Not, {a})}), R"(\lnot \left(\lnot a\right))", "¬(¬a)"},
      {b.pred(PK::Not, {b.fn("f", {x})}), R"(\lnot \operatorname{f}\!\left(x\right))", "¬f(x)"},
      {b.pred(PK::Not, {b.sum({x, one})}), R"(\lnot x + 1)", "¬x + 1"},
      {b.pred(PK::Not, {a, bb}), R"(a \lnot b)", "a ¬ b"},
      {b.pred(PK::And, {a}), "a", "a"},
      {b.pred(PK::And, {}), "", ""},
      {b.pool.intern(node::Forall{x, b.pred(PK::Ge, {x, zero})}), R"(\forall x \, . \, x \ge 0)", "∀x.x ≥ 0"},
      {b.pool.intern(node::Exists{x, b.pred(PK::Or, {lt, gt})}), R"(\exists x \, . \, x < 1 \lor y > 2)",
       "∃x.x < 1 ∨ y > 2"},
      {b.pred(PK::And, {b.pool.intern(node::Forall{x, lt}), a}), R"(\left(\forall x \, . \, x < 1\right) \land a)",
       "(∀x.x < 1) ∧ a"},
      {b.pool.intern(node::BigO{b.pw(x, three)}), R"(\mathcal{O}\!\left(x^3\right))", "O(x³)"},
      {b.pool.intern(node::RootSum{b.sum({b.pw(t, two), one}), t, b.sum({t, one})}),
       R"(\sum_{t \, : \, t^2 + 1 = 0} \left(t + 1\right))", "∑_{t:t² + 1=0} (t + 1)"},
      {b.pool.intern(node::RootSum{b.sum({b.pw(t, two), one}), t, b.prod({t, x})}),
       R"(\sum_{t \, : \, t^2 + 1 = 0} t x)", "∑_{t:t² + 1=0} t·x"},
      {b.piecewise({{lt, x}, {gt, b.sum({x, one})}}, zero),
       R"(\begin{cases} x & \text{if } x < 1 \\ x + 1 & \text{if } y > 2 \\ 0 & \text{otherwise} \end{cases})",
       "{ x  if x < 1\n  x + 1  if y > 2\n  0  otherwise }"},
      {b.piecewise({}, x), R"(\begin{cases} x & \text{otherwise} \end{cases})", "{ x  otherwise }"},
  });
  // From here the levels themselves are fixed, loosest first: quantifier 2, Or 4, And 6, relation
  // 8, Not 9, sum 10, product 20, power 30. The parentheses expected above follow from this order,
  // so changing one number can change many texts.
  EXPECT_EQ(latex_render(b.pool, b.pool.intern(node::Forall{x, lt})).prec, 2);
  EXPECT_EQ(unicode_render(b.pool, b.pred(PK::Or, {a, bb})).prec, 4);
  EXPECT_EQ(unicode_render(b.pool, b.pred(PK::And, {a, bb})).prec, 6);
  EXPECT_EQ(unicode_render(b.pool, lt).prec, 8);
  EXPECT_EQ(unicode_render(b.pool, b.pred(PK::Not, {a})).prec, 9);
  EXPECT_EQ(unicode_render(b.pool, b.sum({x, one})).prec, 10);
  // The leading minus does not lower a product, which is still 20. By precedence alone -y would
  // stand bare inside x·(-y), so a factor's text is also checked for a leading "-".
  EXPECT_EQ(unicode_render(b.pool, b.prod({m1, x})).prec, 20);
  EXPECT_EQ(unicode_render(b.pool, b.pw(x, y)).prec, 30);
}

// Both outer factors are the same id, so a printer that stores each node's text must be able to
// use it again for the second occurrence. The y between them prevents folding into a square.
TEST_F(Pretty, SharedSubexpressionsRenderedAtEachOccurrence) {
  ExprId s = b.sum({x, one});
  EXPECT_EQ(to_unicode(b.pool, b.prod({s, y, s})), "(x + 1)·y·(x + 1)");
}

// The digits of an integer, for texts built independently of the printer.
std::string digits(mpz_srcptr v) {
  // In base 10 mpz_sizeinbase is exact or one too big and does not count the sign; the two extra
  // characters hold a minus and the terminating NUL that mpz_get_str writes.
  std::string s(mpz_sizeinbase(v, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v);
  // Cuts the buffer at the NUL, since the size above is only an upper bound.
  s.resize(std::char_traits<char>::length(s.c_str()));
  return s;
}

TEST_F(Pretty, ManyNumericFactorsFoldIntoOneCoefficient) {
  // 4000 integers of 40 digits (1333 of them negative) and a symbol: the coefficient is
  // their product, computed here one factor at a time.
  IdList factors;
  BigInt product(1);
  for (long i = 0; i < 4000; ++i) {
    BigInt v;
    // 10^39 is the smallest number of 40 digits. The amount added is at most 7919·3999 + 1 =
    // 31668082, so the length stays at 40 and no two factors have the same magnitude.
    mpz_ui_pow_ui(v.get(), 10, 39);
    mpz_add_ui(v.get(), v.get(), static_cast<unsigned long>(7919 * i + 1));
    // True for i = 1, 4, …, 3997, which is 1333 values. The count is odd, so the whole product is
    // negative.
    if (i % 3 == 1) mpz_neg(v.get(), v.get());
    mpz_mul(product.get(), product.get(), v.get());
    factors.push_back(b.pool.intern(node::Integer{v}));
  }
  factors.push_back(x);
  const ExprId e = b.prod(factors);
  ASSERT_LT(product.sign(), 0);  // 1333 negative factors
  // Made positive because the expected texts below write the minus sign themselves, in front of
  // the digits.
  mpz_neg(product.get(), product.get());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on failure, and each has
  // about 156000 digits.
  EXPECT_TRUE(to_unicode(b.pool, e) == "-" + digits(product.get()) + "·x");
  EXPECT_TRUE(to_latex(b.pool, e) == "-" + digits(product.get()) + " x");

  // Integers and rationals whose product reduces: 2^k/3 * 3^(k+1)/2^k ... up to the value
  // 3/2 · 6^20 / 5^20, with the cancelled factors spread over many nodes.
  IdList mixed;
  // Multiplied in step with the factors pushed below. Each round contributes 2^k/3 · 18 ·
  // 1/(10·2^k) = 3/5, so after twenty rounds the value is 3^20/5^20.
  BigRat expect = BigRat::from_i64(1);
  for (long k = 1; k <= 20; ++k) {
    mixed.push_back(b.rat(1L << k, 3));
    mixed.push_back(b.num(3 * 6));
    mixed.push_back(b.rat(1, 10L << k));
    mpq_mul(expect.get(), expect.get(), BigRat::from_i64(1L << k, 3).get());
    mpq_mul(expect.get(), expect.get(), BigRat::from_i64(18).get());
    mpq_mul(expect.get(), expect.get(), BigRat::from_i64(1, 10L << k).get());
  }
  mixed.push_back(y);
  const ExprId m = b.prod(mixed);
  // mpq_mul leaves its result in lowest terms, so these are the reduced numerator and denominator
  // the printers have to reach from sixty separate factors.
  const std::string num = digits(mpq_numref(expect.get()));
  const std::string den = digits(mpq_denref(expect.get()));
  EXPECT_EQ(to_unicode(b.pool, m), num + "/" + den + "·y");
  EXPECT_EQ(to_latex(b.pool, m), R"(\frac{)" + num + "}{" + den + "} y");
  // Factors that cancel to 1 leave no coefficient; a zero factor leaves 0.
  EXPECT_EQ(to_unicode(b.pool, b.prod({b.rat(2, 3), x, b.rat(3, 2)})), "x");
  // -2/3 · 3/2 is -1 and the two further factors of -1 cancel each other, so only the sign is
  // left.
  EXPECT_EQ(to_unicode(b.pool, b.prod({b.rat(-2, 3), x, b.rat(3, 2), b.num(-1), b.num(-1)})), "-x");
  EXPECT_EQ(to_unicode(b.pool, b.prod({b.rat(2, 3), b.num(0), x})), "0·x");
}

TEST_F(Pretty, UnknownIdIsFatal) {
  // The pool's length is one past its last node, which makes it the smallest id that refers to
  // nothing.
  EXPECT_THROW(to_latex(b.pool, static_cast<ExprId>(b.pool.len())), FatalAssertion);
  EXPECT_THROW(to_unicode(b.pool, static_cast<ExprId>(b.pool.len())), FatalAssertion);
}

}  // namespace
}  // namespace talvoro::pretty_test
