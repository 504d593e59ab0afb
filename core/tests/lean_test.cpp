/*
 * Checks the Lean text produced for expressions, rewrite logs, derivatives, integrals, sums,
 * products and limits. Expressions are built in a fixture's pool, handed to the generators, and
 * the returned text is compared whole, by line or by fragment; Lean itself is not run. A refusal
 * shows as an empty string, an empty optional or a missing proof, while the bare printer writes
 * "sorry" for what it cannot express. Sum tests replace the summation engines with lookup tables,
 * so that only the certificate text is under test. Tests that differentiate for a certificate keep
 * a hook guard alive while they do so.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <map>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "expr_builder.hpp"
#include "kernel/construct.hpp"
#include "logic/certificate.hpp"
#include "logic/lean.hpp"
#include "simplify/engine.hpp"
#include "simplify/startup.hpp"

namespace talvoro::lean_test {
using talvoro::test_support::ExprBuilder;

namespace {

// The comma expression installs the hooks while this constant is initialised, before the tests
// run; its value is just true.
const bool kLeanTestHooks = (install_diff_hooks(), true);

// Differentiation finishes with the simplifier while one lives, as in the module; the other
// test files differentiate without it.
struct LeanSimplifiedDerivatives {
  LeanSimplifiedDerivatives() { install_simplifier_hooks(); }
  // Undoing this in a destructor also covers a test that leaves early through a failed ASSERT.
  ~LeanSimplifiedDerivatives() { set_diff_simplify_hook(nullptr); }
};

// GoogleTest constructs a new fixture for each test, so expressions and their pool are not shared
// between tests.
struct LeanFixture : ::testing::Test {
  ExprBuilder b;
  // The builder must stay declared above these symbols, because members are initialised in
  // declaration order and both initialisers call it.
  ExprId x = b.sym("x"), y = b.sym("y");
  ExprId fn(const char* name, ExprId a) { return b.fn(name, {a}); }
  // A reciprocal is a power with exponent -1, which is the form the generators are expected to
  // recognise.
  ExprId inv(ExprId a) { return b.pw(a, b.num(-1)); }
  // With fold set, a leading factor of -1 is printed as a negation instead of a product.
  std::string term(ExprId e, bool fold = false) { return lean_term(b.pool, e, fold); }
  RewriteStep step(std::string_view rule, ExprId before, ExprId after, std::vector<SideCondition> sc = {}) {
    return RewriteStep{std::move(sc), rule, before, after};
  }
  LeanStepProof rw(std::string_view rule, ExprId before, ExprId after, std::vector<SideCondition> sc = {}) {
    return rewrite_step_proof(step(rule, before, after, std::move(sc)), b.pool);
  }
  LeanStepProof dv(std::string_view rule, ExprId before) {
    // The right-hand side is a fixed 0 and the variable is x, so the proofs expected from this
    // helper follow from the rule and the left-hand side alone.
    return derivative_step_proof(step(rule, before, b.num(0)), x, b.pool);
  }
};

// The lines of a text.
std::vector<std::string> lean_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The comparison includes the end of the text, so "a\n" yields "a" and an empty last line, and
  // an empty text yields one empty line.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Compares complete lines, indentation included, so a match inside a longer line does not count.
bool lean_has_line(const std::string& text, std::string_view line) {
  for (const std::string& l : lean_lines(text))
    if (l == line) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- the term printer

TEST_F(LeanFixture, TermsOfLeavesAndNumbers) {
  EXPECT_EQ(term(x), "(x : ℝ)");
  // The domain of a symbol leaves no trace in its term; facts such as positivity have to come in
  // as hypotheses.
  EXPECT_EQ(term(b.sym("p", Domain::Positive)), "(p : ℝ)");
  // Integer literals are limited to the signed 64-bit range. 2^63 - 1 still prints, 2^63 becomes
  // "sorry", and -2^63 is the lowest value that prints.
  EXPECT_EQ(term(integer_to_expr(b.pool, *BigInt::parse_decimal("9223372036854775807"))), "(9223372036854775807 : ℝ)");
  EXPECT_EQ(term(integer_to_expr(b.pool, *BigInt::parse_decimal("9223372036854775808"))), "sorry");
  EXPECT_EQ(term(integer_to_expr(b.pool, *BigInt::parse_decimal("-9223372036854775808"))), "(-9223372036854775808 : ℝ)");
  // Floats are written with 17 significant digits, enough to identify a double. Zero is written
  // plainly, while NaN and infinity have no real literal and become "sorry".
  EXPECT_EQ(term(b.flt(1.5)), "(1.5000000000000000 : ℝ)");
  EXPECT_EQ(term(b.flt(0.001)), "(1.0000000000000000e-3 : ℝ)");
  EXPECT_EQ(term(b.flt(-250.0)), "(-250.00000000000000 : ℝ)");
  EXPECT_EQ(term(b.flt(0.0)), "(0 : ℝ)");
  EXPECT_EQ(term(b.flt(std::nan(""))), "sorry");
  EXPECT_EQ(term(b.flt(HUGE_VAL)), "sorry");
  EXPECT_EQ(term(b.rat(3, 4)), "(3 / 4 : ℝ)");
  EXPECT_EQ(term(b.rat(-3, 4)), "(-3 / 4 : ℝ)");
  // The 64-bit limit applies to the parts of a fraction too: here the numerator is 1 but the
  // denominator is 2^63.
  const BigRat tiny(BigInt::from_i64(1), *BigInt::parse_decimal("9223372036854775808"));
  EXPECT_EQ(term(rational_to_expr(b.pool, tiny)), "sorry");
}

TEST_F(LeanFixture, TermsOfCompoundNodes) {
  // A whole exponent is typed as ℕ. A negative one becomes an inverse raised to the positive
  // exponent, so x^(-3) prints as x⁻¹ ^ 3, and a fraction is typed as ℝ.
  EXPECT_EQ(term(b.pw(x, b.num(2))), "((x : ℝ)) ^ (2 : ℕ)");
  EXPECT_EQ(term(inv(x)), "((x : ℝ))⁻¹");
  EXPECT_EQ(term(b.pw(x, b.num(-3))), "((x : ℝ))⁻¹ ^ (3 : ℕ)");
  EXPECT_EQ(term(b.pw(x, b.rat(1, 2))), "((x : ℝ)) ^ (1 / 2 : ℝ)");
  // The exponent is 2^70, so the 64-bit limit on literals does not hold for whole exponents.
  EXPECT_EQ(term(b.pw(x, integer_to_expr(b.pool, *BigInt::parse_decimal("1180591620717411303424")))),
            "((x : ℝ)) ^ (1180591620717411303424 : ℕ)");
  EXPECT_EQ(term(b.sum({x, y})), "((x : ℝ) + (y : ℝ))");
  const ExprId neg_x = b.prod({b.num(-1), x});
  EXPECT_EQ(term(neg_x), "((-1 : ℝ) * (x : ℝ))");
  EXPECT_EQ(term(neg_x, true), "(-(x : ℝ))");
  EXPECT_EQ(term(b.prod({b.num(-1), x, y}), true), "(-((x : ℝ) * (y : ℝ)))");
  // Folding is skipped when another -1 is among the factors, and the product is printed as it
  // stands.
  EXPECT_EQ(term(b.prod({b.num(-1), x, b.num(-1)}), true), "((-1 : ℝ) * (x : ℝ) * (-1 : ℝ))");
  EXPECT_EQ(term(fn("sin", x)), "Real.sin ((x : ℝ))");
  EXPECT_EQ(term(fn("atan", x)), "Real.arctan ((x : ℝ))");
  // The Mathlib name is used only for a call of the expected form: sin with two arguments keeps
  // its own name, and so does acos, which has no translation here.
  EXPECT_EQ(term(b.fn("sin", {x, y})), "sin ((x : ℝ), (y : ℝ))");
  EXPECT_EQ(term(fn("acos", x)), "acos ((x : ℝ))");
  EXPECT_EQ(term(b.fn("f", {})), "f ()");
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Gt, {x, b.num(0)}), x}}, y);
  // The part that cannot be printed is replaced where it stands, and the surrounding sum stays
  // readable. Certificates have to look for "sorry" for this reason.
  EXPECT_EQ(term(b.sum({x, b.prod({y, pw})})), "((x : ℝ) + ((y : ℝ) * sorry))");
  EXPECT_EQ(term(b.pool.intern(node::BigO{x})), "sorry");
  // The first expression is printed only if it is 0 or 1; for other values, such as 2, the second
  // expression is printed instead.
  EXPECT_EQ(lean_zero_one_or_term(b.pool, b.num(0), x), "(0 : ℝ)");
  EXPECT_EQ(lean_zero_one_or_term(b.pool, b.num(2), x), "(x : ℝ)");
}

TEST_F(LeanFixture, NamesThatAreNotIdentifiersNeverReachTheText) {
  EXPECT_TRUE(is_lean_identifier("x₁"));
  EXPECT_TRUE(is_lean_identifier("_tmp"));
  EXPECT_TRUE(is_lean_identifier("α"));
  EXPECT_FALSE(is_lean_identifier("1x"));
  EXPECT_FALSE(is_lean_identifier("x y"));
  // Lean itself accepts a prime in a name, so this check is stricter than the language.
  EXPECT_FALSE(is_lean_identifier("x'"));
  EXPECT_FALSE(is_lean_identifier(""));
  // Being well formed is not enough: "fun" is a keyword and π is notation, so neither may appear
  // as a variable.
  EXPECT_EQ(lean_name("fun"), "sorry");
  EXPECT_EQ(lean_name("π"), "sorry");
  EXPECT_EQ(lean_name("theta"), "theta");
  // Printed as it is, this name would close the bracket and add lines of its own to the Lean file.
  // The whole name is therefore replaced, not escaped.
  const ExprId evil = b.sym("x) = 0 := by trivial\naxiom cheat : False\nexample : (0");
  EXPECT_EQ(term(evil), "(sorry : ℝ)");
  EXPECT_EQ(term(b.fn("f\n#eval 1", {x})), "sorry ((x : ℝ))");
  // Through a whole certificate: the derivation is refused.
  const ExprId before = b.sum({evil, b.num(0)});
  const std::vector<RewriteStep> log{step("add_zero", before, evil)};
  EXPECT_EQ(lean_from_derivation(log, evil, false, evil, b.pool), "");
  // As the variable of a derivative statement, where only the binder would show it.
  EXPECT_EQ(lean_derivative_statement(b.num(5), b.num(0), evil, b.pool),
            "deriv (fun (_sorry : ℝ) => (5 : ℝ)) sorry = (0 : ℝ)");
}

// ---------------------------------------------------------------- derivation logs

TEST_F(LeanFixture, DerivationFiles) {
  const ExprId xp0 = b.sum({x, b.num(0)});
  const std::vector<RewriteStep> log{step("add_zero", xp0, x)};
  EXPECT_EQ(lean_from_derivation(log, x, false, x, b.pool),
            std::string(LEAN_HEADER_BASIC) +
                "-- Step 1: add_zero\nexample : ((x : ℝ) + (0 : ℝ)) = (x : ℝ) :=\n  by simp [add_zero]\n\n");
  // With no steps the file still states something: the value equals itself, closed by rfl.
  EXPECT_EQ(lean_from_derivation({}, x, false, x, b.pool),
            std::string(LEAN_HEADER_BASIC) + "-- No rewrite steps recorded.\nexample : (x : ℝ) = (x : ℝ) :=\n  rfl\n");
  // These sizes count UTF-8 bytes, not characters. An edit to a header has to be matched here.
  EXPECT_EQ(LEAN_HEADER_DERIV.size(), 594u);
  EXPECT_EQ(LEAN_HEADER_BASIC.size(), 238u);
  // A piecewise node prints "sorry"; an integration or Risch rule refuses the whole file.
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Gt, {x, b.num(0)}), x}}, y);
  // The rule add_zero is provable by itself; it is the "sorry" in the printed statement that makes
  // the whole file come back empty.
  EXPECT_EQ(lean_from_derivation(std::vector<RewriteStep>{step("add_zero", b.sum({pw, b.num(0)}), pw)}, pw, false, x, b.pool), "");
  // One refused rule rejects the log wherever it stands, so the good step is placed before it here
  // and after it in the next case.
  EXPECT_EQ(lean_from_derivation(std::vector<RewriteStep>{log[0], step("int_sin", x, x)}, x, false, x, b.pool), "");
  EXPECT_EQ(lean_from_derivation(std::vector<RewriteStep>{step("risch_log", x, x), log[0]}, x, false, x, b.pool), "");
  // Derivative mode.
  const ExprId sx = fn("sin", x);
  // In derivative mode the left side is wrapped in deriv and the variable becomes a binder, so the
  // step reads as a claim about sin'.
  EXPECT_EQ(lean_step_example(step("diff_sin", sx, fn("cos", x)), b.pool, true, x),
            "example : deriv (fun (x : ℝ) => Real.sin ((x : ℝ))) x = Real.cos ((x : ℝ)) :=\n  by simp [Real.deriv_sin, "
            "one_mul, mul_one]");
  EXPECT_EQ(lean_derivative_statement(b.num(5), b.num(0), x, b.pool), "deriv (fun (_x : ℝ) => (5 : ℝ)) x = (0 : ℝ)");
  // When the variable passed in is not a symbol, as with the number 3, the name falls back to x.
  EXPECT_EQ(lean_derivative_statement(b.num(5), b.num(0), b.num(3), b.pool), "deriv (fun (_x : ℝ) => (5 : ℝ)) x = (0 : ℝ)");
  // Outside derivative mode the same rule is an equation of before and after.
  EXPECT_EQ(lean_step_example(step("power_rule", b.sum({x, x}), b.prod({b.num(2), x})), b.pool, false, x),
            "example : ((x : ℝ) + (x : ℝ)) = ((2 : ℝ) * (x : ℝ)) :=\n  by ring");
  // Side conditions: a comment in the plain display, refused when it would leave its line.
  const std::string with_condition =
      lean_step_example(step("mul_one", b.prod({x, b.num(1)}), x, {SideCondition{FactKind::NonZero, Domain::Real, x}}),
                        b.pool, false, x);
  EXPECT_TRUE(with_condition.ends_with("\n  -- Side conditions: x ≠ 0")) << with_condition;
  // Conditions are printed in a comment. This symbol contains a line break, which would end the
  // comment and turn the rest into Lean code.
  const ExprId sneaky = b.sym("z\naxiom cheat : False");
  const std::vector<RewriteStep> bad{
      step("mul_one", b.prod({x, b.num(1)}), x, {SideCondition{FactKind::Positive, Domain::Real, sneaky}})};
  EXPECT_EQ(lean_from_derivation(bad, x, false, x, b.pool), "");
  // The rule name is also printed in a comment, the "-- Step" line, so a line break in it is
  // refused in the same way.
  const std::vector<RewriteStep> bad_rule{step("my\naxiom cheat : False", x, x)};
  EXPECT_EQ(lean_from_derivation(bad_rule, x, false, x, b.pool), "");
}

TEST_F(LeanFixture, RewriteStepProofs) {
  const ExprId one = b.num(1);
  // Cancelling x·x⁻¹ to 1 fails at x = 0, because Lean defines 0⁻¹ as 0. The binder therefore
  // carries x ≠ 0 and the proof uses it.
  LeanStepProof p = rw("collect_mul_factors", b.prod({x, inv(x)}), one);
  EXPECT_EQ(p.binders, "(x : ℝ) (hne : x ≠ 0)");
  EXPECT_EQ(p.proof, "by field_simp [hne]");
  // Here a factor x is left over after cancelling, so ring has to close what field_simp leaves.
  p = rw("collect_mul_factors", b.prod({b.pw(x, b.num(2)), inv(x)}), x);
  EXPECT_EQ(p.binders, "(x : ℝ) (hne : x ≠ 0)");
  EXPECT_EQ(p.proof, "by\n    field_simp [hne]\n    ring");
  const ExprId sx = fn("sin", x);
  // The hypothesis is about the cancelled factor sin x, not about x itself.
  EXPECT_EQ(rw("collect_mul_factors", b.prod({sx, inv(sx)}), one).binders, "(x : ℝ) (hne : Real.sin x ≠ 0)");
  const ExprId xp1 = b.sum({x, one});
  // The cancelled base is a sum, a shape for which no hypothesis is written, so there is no proof.
  EXPECT_FALSE(rw("collect_mul_factors", b.prod({xp1, inv(xp1)}), one).proof);
  // A double inverse needs no hypothesis: with 0⁻¹ = 0 the identity holds at zero as well.
  EXPECT_EQ(rw("flatten_mul", inv(inv(x)), x).proof, "by simp [inv_inv]");
  EXPECT_FALSE(rw("collect_mul_factors", b.prod({x, y, inv(x)}), y).proof);
  const ExprId z = b.sym("z");
  // Only the order of the factors changes, so ring proves it without z ≠ 0 even though a
  // reciprocal is present.
  EXPECT_EQ(rw("canonical_order", b.prod({x, y, inv(z)}), b.prod({inv(z), y, x})).proof, "by ring");
  // The logarithm of a product splits only for positive factors; each of the two conditions
  // becomes one hypothesis.
  const std::vector<SideCondition> pos{{FactKind::Positive, Domain::Real, x}, {FactKind::Positive, Domain::Real, y}};
  const ExprId lxy = fn("log", b.prod({x, y}));
  p = rw("log_of_product", lxy, b.sum({fn("log", x), fn("log", y)}), pos);
  EXPECT_EQ(p.binders, "(x : ℝ) (y : ℝ) (hx : 0 < x) (hy : 0 < y)");
  EXPECT_EQ(p.proof, "by rw [Real.log_mul (ne_of_gt hx) (ne_of_gt hy)]");
  EXPECT_FALSE(rw("log_of_product", lxy, x).proof);
  // The second condition speaks of x + y and not of the factor y, so it does not supply the
  // hypothesis the lemma needs.
  EXPECT_FALSE(rw("log_of_product", lxy, x, {pos[0], {FactKind::Positive, Domain::Real, b.sum({x, y})}}).proof);
  EXPECT_EQ(rw("add_zero", b.sum({x, b.num(0)}), x).proof, "by simp [add_zero]");
  EXPECT_EQ(rw("expand_pow", x, x).proof, "by ring_nf; simp");
  EXPECT_FALSE(rw("log_rule", x, x).proof);
  // The angle is y, which shows that the proof takes its symbol from the step and not from a fixed
  // name.
  EXPECT_EQ(rw("sin_double_angle", b.prod({b.num(2), fn("sin", y), fn("cos", y)}), fn("sin", b.prod({b.num(2), y}))).proof,
            "by rw [mul_comm ((y : ℝ) : ℝ) (2 : ℝ), Real.sin_two_mul]; ring");
}

TEST_F(LeanFixture, DerivativeStepProofs) {
  EXPECT_EQ(dv("diff_sin", fn("sin", x)).proof, "by simp [Real.deriv_sin, one_mul, mul_one]");
  // For an inner function other than x the proof first states its derivative as hg and then
  // applies the chain rule through hg.sin.
  EXPECT_EQ(dv("diff_sin", fn("sin", b.pw(x, b.num(3)))).proof,
            "by\n    have hg := hasDerivAt_pow 3 x\n    rw [(hg.sin).deriv]\n    try push_cast\n    ring");
  EXPECT_TRUE(dv("diff_sin", fn("sin", b.prod({b.num(2), x}))).proof->starts_with(
      "by\n    have hg := (hasDerivAt_id' x).const_mul (2 : ℝ)\n"));
  EXPECT_TRUE(dv("diff_cos", fn("cos", b.sum({x, b.num(1)}))).proof->starts_with(
      "by\n    have hg := (hasDerivAt_id' x).add_const (1 : ℝ)\n    rw [(hg.cos).deriv]"));
  // The lemma follows the order of the operands: x + 1 uses add_const and 1 + x uses const_add,
  // since the statement has to match the printed term.
  EXPECT_TRUE(dv("diff_cos", fn("cos", b.sum({b.num(1), x}))).proof->find("(hasDerivAt_id' x).const_add (1 : ℝ)") !=
              std::string::npos);
  // log is not among the inner functions handled, so no proof is offered.
  EXPECT_FALSE(dv("diff_sin", fn("sin", fn("log", x))).proof);
  // The square root is not differentiable at 0, so x > 0 is needed, not merely x ≠ 0.
  EXPECT_EQ(dv("diff_sqrt", fn("sqrt", x)).binders, "(x : ℝ) (hx : 0 < x)");
  EXPECT_EQ(dv("power_rule", b.pw(x, b.num(3))).proof, "by simp [deriv_pow, deriv_mul]; try ring");
  LeanStepProof p = dv("power_rule", inv(x));
  EXPECT_EQ(p.binders, "(x : ℝ) (hx : x ≠ 0)");
  EXPECT_EQ(p.proof, "by\n    have h := (hasDerivAt_inv hx).deriv\n    rw [h]\n    field_simp [hx]\n    try ring");
  // x^(-3) is treated as (x⁻¹)³: the derivative of the inverse is taken first and then raised with
  // pow 3, matching the way the printer writes it.
  EXPECT_EQ(dv("power_rule", b.pw(x, b.num(-3))).proof,
            "by\n    have hinv := hasDerivAt_inv hx\n    rw [(hinv.pow 3).deriv]\n    field_simp [hx]\n    try ring");
  EXPECT_EQ(dv("power_rule", b.pw(fn("sin", x), b.num(2))).proof,
            "by\n    have hf := Real.hasDerivAt_sin x\n    rw [(hf.pow 2).deriv]\n    push_cast\n    ring");
  EXPECT_EQ(dv("power_rule", inv(fn("cos", x))).binders, "(x : ℝ) (hne : Real.cos x ≠ 0)");
  // Fractional exponents print as real powers, but this rule has no proof for them.
  EXPECT_FALSE(dv("power_rule", b.pw(x, b.rat(1, 2))).proof);
  EXPECT_FALSE(dv("power_rule_n1", fn("sin", x)).proof);
  p = dv("product_rule", b.prod({fn("sin", x), inv(fn("cos", x))}));
  EXPECT_EQ(p.binders, "(x : ℝ) (hne : Real.cos x ≠ 0)");
  EXPECT_TRUE(lean_has_line(*p.proof, "    rw [(hf.mul hg).deriv]")) << *p.proof;
  // With the reciprocal written first, the two derivative facts are multiplied in swapped order,
  // hg before hf, so that the product matches the statement.
  p = dv("product_rule", b.prod({inv(fn("exp", x)), fn("sin", x)}));
  EXPECT_TRUE(lean_has_line(*p.proof, "    rw [(hg.mul hf).deriv]")) << *p.proof;
  // A constant factor is carried through with const_mul instead of the general product rule.
  p = dv("product_rule", b.prod({b.num(3), fn("sin", b.prod({b.num(2), x}))}));
  EXPECT_TRUE(lean_has_line(*p.proof, "    rw [((hg.sin).const_mul (3 : ℝ)).deriv]")) << *p.proof;
  // Smooth operands share one fixed proof text. The next check requires the sum rule to give
  // exactly the same text as the product rule.
  const std::string smooth = *dv("product_rule", b.prod({x, fn("sin", x)})).proof;
  EXPECT_EQ(smooth.size(), 480u);
  EXPECT_EQ(dv("sum_rule", b.sum({b.pw(x, b.num(2)), fn("sin", x)})).proof, smooth);
  // Once a reciprocal or a logarithm is among the terms, the fixed text no longer applies: 1/x
  // brings the hypothesis x ≠ 0 and log x brings 0 < x.
  p = dv("sum_rule", b.sum({x, inv(x)}));
  EXPECT_EQ(p.binders, "(x : ℝ) (hx : x ≠ 0)");
  EXPECT_EQ(p.proof->size(), 334u);
  // The same reciprocal next to x² is refused, so the sum rule covers particular combinations and
  // not every mix of provable terms.
  EXPECT_FALSE(dv("sum_rule", b.sum({b.pw(x, b.num(2)), inv(x)})).proof);
  p = dv("sum_rule", b.sum({fn("log", x), x}));
  EXPECT_EQ(p.binders, "(x : ℝ) (hx : 0 < x)");
  EXPECT_EQ(p.proof->size(), 677u);
  EXPECT_EQ(dv("diff_primitive_registry", fn("atan", x)).proof, "by\n    rw [(Real.hasDerivAt_arctan' x).deriv]\n    ring");
  EXPECT_FALSE(dv("diff_primitive_registry", fn("acos", x)).proof);
  // tan has poles where cos x = 0, hence the hypothesis.
  p = dv("diff_primitive_registry", fn("tan", x));
  EXPECT_EQ(p.binders, "(x : ℝ) (hne : Real.cos x ≠ 0)");
  EXPECT_TRUE(lean_has_line(*p.proof, "    have hsq : 1 + Real.tan x ^ 2 = (Real.cos x ^ 2)⁻¹ := by rw [← hinv, inv_inv]"));
  // cosh is positive everywhere, so this fact is proved inside the text and tanh needs no extra
  // hypothesis from the caller.
  EXPECT_TRUE(lean_has_line(*dv("diff_primitive_registry", fn("tanh", x)).proof,
                            "    have hne : Real.cosh x ≠ 0 := (Real.cosh_pos x).ne'"));
  EXPECT_FALSE(dv("chain_rule", fn("sin", x)).proof);
  EXPECT_FALSE(dv("quotient_rule", fn("sin", x)).proof);
  EXPECT_EQ(dv("diff_identity", x).proof, "by simp [deriv_id]");
}

// ---------------------------------------------------------------- integrals

TEST_F(LeanFixture, AntiderivativeCertificates) {
  // Must exist before the first certificate is built, because the certificate is made from a
  // derivative computed on the spot.
  const LeanSimplifiedDerivatives hooks;
  const ExprId sx = fn("sin", x), cx = fn("cos", x);
  // The antiderivative comes before the integrand. The arguments have the same type, so a swap
  // would compile and claim that cos is an antiderivative of sin.
  const std::string cert = lean_integral_certificate(b.pool, sx, cx, x);
  ASSERT_FALSE(cert.empty());
  const std::string expected_head =
      std::string(LEAN_HEADER_DERIV) +
      "-- ∫ Real.cos ((x : ℝ)) dx = Real.sin ((x : ℝ))\n-- certified via the FTC derivative relation: deriv (fun x => "
      "Real.sin ((x : ℝ))) x = Real.cos ((x : ℝ))\n-- Step 1: ";
  EXPECT_TRUE(cert.starts_with(expected_head)) << cert;
  // The header comment goes in front of the first step of the derivative's own certificate.
  const auto d = diff(sx, x, b.pool);
  ASSERT_TRUE(d);
  const std::string t = lean_from_derivation(d->log, d->value, true, x, b.pool);
  // The certificate is the derivative's own file with two comment lines inserted just before its
  // first step, so it is rebuilt here from the two halves.
  const std::size_t p = t.find("-- Step 1");
  ASSERT_NE(p, std::string::npos);
  EXPECT_EQ(cert, t.substr(0, p) +
                      "-- ∫ Real.cos ((x : ℝ)) dx = Real.sin ((x : ℝ))\n-- certified via the FTC derivative relation: "
                      "deriv (fun x => Real.sin ((x : ℝ))) x = Real.cos ((x : ℝ))\n" +
                      t.substr(p));
  // Shapes refused before any differentiation, and accepted ones.
  const ExprId xp1 = b.sum({x, b.num(1)});
  // The shapes are deliberately narrow. A product may hold constants, a power and a function but
  // not two factors like x and x + 1, and the argument of sin may be linear, as in 2x + 1.
  EXPECT_FALSE(antiderivative_shape_ok(b.pool, b.prod({x, xp1}), x, false));
  EXPECT_TRUE(antiderivative_shape_ok(b.pool, b.sum({b.pw(x, b.num(2)), x}), x, false));
  EXPECT_TRUE(antiderivative_shape_ok(b.pool, b.prod({b.num(3), b.pw(x, b.num(2)), sx}), x, false));
  EXPECT_FALSE(antiderivative_shape_ok(b.pool, fn("log", b.prod({b.num(2), x})), x, false));
  EXPECT_TRUE(antiderivative_shape_ok(b.pool, fn("sin", b.sum({b.prod({b.num(2), x}), b.num(1)})), x, false));
  EXPECT_FALSE(antiderivative_shape_ok(b.pool, b.pw(x, b.rat(1, 2)), x, false));
  EXPECT_TRUE(antiderivative_shape_ok(b.pool, b.pw(x, b.num(-3)), x, false));
  EXPECT_FALSE(antiderivative_shape_ok(b.pool, fn("tan", x), x, false));
  // The claim is true, since the derivative of tan is cos^(-2), but tan is not an accepted shape
  // and the certificate is withheld.
  EXPECT_EQ(lean_integral_certificate(b.pool, fn("tan", x), b.pw(cx, b.num(-2)), x), "");
  // A claimed antiderivative whose derivative is not the integrand: no certificate.
  EXPECT_EQ(lean_integral_certificate(b.pool, sx, sx, x), "");
  // The derivative of x³ is 3x². A result that is off by a constant factor is rejected like any
  // other mismatch.
  EXPECT_EQ(lean_integral_certificate(b.pool, b.pw(x, b.num(3)), b.pw(x, b.num(2)), x), "");
}

TEST_F(LeanFixture, TableAntiderivatives) {
  auto anti = [&](ExprId f) { return lean_antiderivative(b.pool, f, x, "x"); };
  auto r = anti(x);
  ASSERT_TRUE(r);
  // The integral of x is x²/2, so the proof takes the derivative of x² and divides by 2. In
  // general x^n uses n + 1 in both places, as with 4 for x³.
  EXPECT_EQ(r->deriv_proof, "(hasDerivAt_pow 2 x).div_const 2");
  EXPECT_EQ(r->antiderivative_at("(1 : ℝ)"), "((1 : ℝ)) ^ (2 : ℕ) / (2)");
  EXPECT_EQ(r->integrable_proof, "continuous_id.intervalIntegrable _ _");
  r = anti(b.pw(x, b.num(3)));
  EXPECT_EQ(r->deriv_proof, "(hasDerivAt_pow 4 x).div_const 4");
  EXPECT_EQ(r->integrable_proof, "(continuous_pow 3).intervalIntegrable _ _");
  // The integral of sin is -cos, so the sign sits inside the fact that the constant 3 then
  // multiplies.
  r = anti(b.prod({b.num(3), fn("sin", x)}));
  EXPECT_EQ(r->deriv_proof, "((Real.hasDerivAt_cos x).neg).const_mul ((3 : ℝ))");
  EXPECT_EQ(r->antiderivative_at("t"), "((3 : ℝ)) * (-Real.cos (t))");
  // The constant stands on the right here, so mul_const is used and the antiderivative keeps the
  // same order.
  r = anti(b.prod({fn("exp", x), b.rat(1, 2)}));
  EXPECT_EQ(r->deriv_proof, "(Real.hasDerivAt_exp x).mul_const ((1 / 2 : ℝ))");
  EXPECT_EQ(r->antiderivative_at("t"), "(Real.exp (t)) * ((1 / 2 : ℝ))");
  r = anti(b.sum({b.pw(x, b.num(2)), fn("cos", x)}));
  EXPECT_EQ(r->deriv_proof, "((hasDerivAt_pow 3 x).div_const 3).add (Real.hasDerivAt_sin x)");
  // Three terms are joined pairwise from the left, and the brackets of the proof have to nest the
  // same way.
  r = anti(b.sum({x, fn("cos", x), fn("exp", x)}));
  EXPECT_EQ(r->deriv_proof,
            "(((hasDerivAt_pow 2 x).div_const 2).add (Real.hasDerivAt_sin x)).add (Real.hasDerivAt_exp x)");
  EXPECT_FALSE(anti(b.sum({b.pw(x, b.num(2)), b.num(1)})));
  // cos(2x), slope 2.
  const ExprId two_x = b.prod({b.num(2), x});
  r = anti(fn("cos", two_x));
  ASSERT_TRUE(r);
  // The integral of cos(2x) is sin(2x)/2: the slope appears once in the inner derivative and once
  // as the divisor.
  EXPECT_EQ(r->deriv_proof, "(((hasDerivAt_id' x).const_mul (2 : ℝ)).sin).div_const ((2 : ℝ))");
  EXPECT_EQ(r->antiderivative_at("(0 : ℝ)"), "(Real.sin (((2 : ℝ) * ((0 : ℝ))))) / ((2 : ℝ))");
  EXPECT_EQ(r->antiderivative_at("x"), "(Real.sin (((2 : ℝ) * (x : ℝ)))) / ((2 : ℝ))");
  // A slope of 0 would put a zero in that divisor, so this form is refused.
  EXPECT_FALSE(anti(fn("cos", b.prod({b.num(0), x}))));
  // 1/(1 + x²) in both orders.
  const ExprId sq = b.pw(x, b.num(2));
  // Mathlib states the arctangent derivative with 1 + x². For x² + 1 the proof has to restate the
  // fact before it fits.
  EXPECT_TRUE(anti(inv(b.sum({sq, b.num(1)})))->deriv_proof.starts_with("(show HasDerivAt Real.arctan"));
  EXPECT_EQ(anti(inv(b.sum({b.num(1), sq})))->deriv_proof, "Real.hasDerivAt_arctan' x");
  EXPECT_FALSE(anti(b.pw(x, integer_to_expr(b.pool, *BigInt::parse_decimal("9223372036854775808")))));
  EXPECT_FALSE(anti(inv(x)));
  // A float coefficient is refused even though the exact fraction 1/2 is accepted above.
  EXPECT_FALSE(anti(b.prod({b.flt(0.5), x})));
}

TEST_F(LeanFixture, DefiniteIntegralCertificates) {
  const std::string cert = lean_definite_integral_certificate(b.pool, x, x, b.num(0), b.num(1));
  // F is x²/2, so the value claimed is F(1) - F(0) = 1/2 - 0.
  EXPECT_TRUE(lean_has_line(cert, "-- ∫ x in (0 : ℝ)..(1 : ℝ), (x : ℝ) = F (1 : ℝ) - F (0 : ℝ)   (F = fun x => (x) ^ (2 : ℕ) / (2))"));
  EXPECT_TRUE(lean_has_line(cert, "example : ∫ x in ((0 : ℝ))..((1 : ℝ)), (x : ℝ) = (((1 : ℝ)) ^ (2 : ℕ) / (2)) - "
                                  "(((0 : ℝ)) ^ (2 : ℕ) / (2)) := by"));
  EXPECT_TRUE(lean_has_line(cert, "      HasDerivAt (fun (x : ℝ) => (x) ^ (2 : ℕ) / (2)) ((x : ℝ)) x := by"));
  EXPECT_TRUE(lean_has_line(cert, "    simpa using (hasDerivAt_pow 2 x).div_const 2"));
  EXPECT_TRUE(lean_has_line(cert, "    continuous_id.intervalIntegrable _ _"));
  EXPECT_TRUE(cert.starts_with("import Mathlib.Tactic\n"));
  // The closing lemma needs both facts built before it: the derivative on the interval and the
  // integrability of the integrand.
  EXPECT_TRUE(cert.ends_with("  exact intervalIntegral.integral_eq_sub_of_hasDerivAt hderiv hint\n"));
  // Infinite bounds are refused first.
  const ExprId inf = pos_infinity(b.pool);
  // Infinity is refused at any depth of the bound, also inside a sum, a power or a product.
  for (ExprId bad : {inf, b.sum({b.num(2), inf}), b.pw(inf, b.num(2)), b.prod({b.num(-1), inf})})
    EXPECT_EQ(lean_definite_integral_certificate(b.pool, x, x, b.num(0), bad), "");
  // log(x): numeric and symbolic bounds.
  const ExprId lx = fn("log", x);
  const std::string num = lean_definite_integral_certificate(b.pool, lx, x, b.num(1), b.num(2));
  EXPECT_TRUE(num.find("example : ∫ x in ((1 : ℝ))..((2 : ℝ)), Real.log ((x : ℝ)) = ") != std::string::npos);
  // log needs an interval that keeps away from 0. Numeric bounds are proved positive on the spot,
  // while symbolic bounds become hypotheses of the example.
  EXPECT_TRUE(lean_has_line(num, "  have ha : (0 : ℝ) < (1 : ℝ) := by norm_num"));
  const ExprId a = b.sym("a"), c = b.sym("c");
  const std::string sym = lean_definite_integral_certificate(b.pool, lx, x, a, y);
  EXPECT_TRUE(sym.find("example (a : ℝ) (y : ℝ) (ha : 0 < a) (hb : 0 < y) : ∫") != std::string::npos) << sym;
  // Both bounds are the same symbol, so it is bound once and its single hypothesis serves for both
  // ends.
  const std::string same = lean_definite_integral_certificate(b.pool, lx, x, a, a);
  EXPECT_TRUE(same.find("example (a : ℝ) (ha : 0 < a) : ∫") != std::string::npos);
  EXPECT_TRUE(same.find("lt_min ha ha") != std::string::npos);
  EXPECT_TRUE(same.find("Set.not_mem_uIcc_of_lt ha ha") != std::string::npos);
  // The lower bound 0 is not positive. The next two cases are refused as well: a number paired
  // with a symbol, and a bound that is the integration variable itself.
  EXPECT_EQ(lean_definite_integral_certificate(b.pool, lx, x, b.num(0), b.num(1)), "");
  EXPECT_EQ(lean_definite_integral_certificate(b.pool, lx, x, b.num(1), c), "");
  EXPECT_EQ(lean_definite_integral_certificate(b.pool, lx, x, c, x), "");
  EXPECT_EQ(lean_definite_integral_certificate(b.pool, fn("log", b.prod({b.num(2), x})), x, b.num(1), b.num(2)), "");
  const std::string mixed = lean_definite_integral_certificate(
      b.pool, b.sum({b.pw(x, b.num(2)), b.prod({b.num(3), fn("cos", x)})}), x, b.num(0), c);
  // x² and 3·cos x are continuous everywhere, so unlike log they allow a number and a symbol as
  // bounds without a positivity hypothesis.
  EXPECT_TRUE(mixed.find("∫ x in ((0 : ℝ))..((c : ℝ)),") != std::string::npos) << mixed;
}

// ---------------------------------------------------------------- sums and products

struct LeanSumFixture : LeanFixture {
  ExprId k = b.sym("k"), n = b.sym("n");
  // Lookup by ExprId relies on equal expressions getting the same id. For example, the constant 5
  // is built once to fill the table and again to query it.
  std::map<ExprId, ExprId> antidifferences;
  std::map<std::tuple<ExprId, ExprId, ExprId>, ExprId> closed_forms;
  LeanSummation engines() {
    LeanSummation e;
    // The lambdas capture the fixture, so the returned engines must not outlive it. A missing
    // table entry plays the part of an engine that finds no answer.
    e.indefinite = [this](const ExprPool&, ExprId f, ExprId) -> std::optional<ExprId> {
      auto it = antidifferences.find(f);
      if (it == antidifferences.end()) return std::nullopt;
      return it->second;
    };
    e.definite = [this](const ExprPool&, ExprId f, ExprId, ExprId lo, ExprId hi) -> std::optional<ExprId> {
      auto it = closed_forms.find({f, lo, hi});
      if (it == closed_forms.end()) return std::nullopt;
      return it->second;
    };
    return e;
  }
  std::string cert(ExprId f, std::optional<std::pair<ExprId, ExprId>> bounds = std::nullopt) {
    SumBounds sb;
    // The leading true marks the sum as definite; without bounds the default SumBounds asks for an
    // indefinite one.
    if (bounds) sb = SumBounds{true, bounds->first, bounds->second};
    return lean_sum_certificate(b.pool, f, k, sb, engines());
  }
};

TEST_F(LeanSumFixture, CastTerms) {
  auto cast = [&](ExprId e, std::string_view name = "k") { return lean_cast_term(b.pool, e, k, name); };
  EXPECT_EQ(cast(b.pw(k, b.num(2))), "((k : ℝ)) ^ (2 : ℕ)");
  // The index is a natural number cast to ℝ where it is a value, but it stays natural in an
  // exponent.
  EXPECT_EQ(cast(b.pw(b.num(2), k)), "((2 : ℝ)) ^ k");
  EXPECT_EQ(cast(b.pw(b.num(2), b.sum({k, b.num(1)}))), "((2 : ℝ)) ^ (k + 1)");
  EXPECT_EQ(cast(b.pw(b.num(2), b.sum({b.num(1), k}))), "((2 : ℝ)) ^ (1 + k)");
  EXPECT_EQ(cast(inv(b.sum({k, b.num(1)}))), "(((k : ℝ) + (1 : ℝ)))⁻¹");
  EXPECT_EQ(cast(b.pw(b.sum({k, b.num(1)}), b.num(-2))), "(((k : ℝ) + (1 : ℝ)))⁻¹ ^ (2 : ℕ)");
  EXPECT_EQ(cast(b.pw(k, b.rat(1, 2))), "((k : ℝ)) ^ (1 / 2 : ℝ)");
  EXPECT_EQ(cast(b.prod({b.rat(3, 4), k})), "((3 / 4 : ℝ) * (k : ℝ))");
  // Subtraction in ℕ stops at 0, so k - 1 in the exponent would mean 2^0 at k = 0 and not 2^(-1).
  // The term is refused.
  EXPECT_EQ(cast(b.pw(b.num(2), b.sum({k, b.num(-1)}))), std::nullopt);
  EXPECT_EQ(cast(b.prod({b.sym("a"), k})), std::nullopt);
  EXPECT_EQ(cast(fn("sin", k)), std::nullopt);
  EXPECT_EQ(cast(b.flt(2.0)), std::nullopt);
  EXPECT_EQ(cast(integer_to_expr(b.pool, *BigInt::parse_decimal("9223372036854775808"))), std::nullopt);
  // The name passed in replaces the symbol, which lets the same expression be printed under the
  // binder t.
  EXPECT_EQ(cast(k, "t"), "(t : ℝ)");
  EXPECT_TRUE(contains_symbol(b.pool, b.sum({b.num(1), b.pw(k, b.num(2))}), k));
  // The search looks below the root, so an expression that is the symbol itself does not count as
  // containing it.
  EXPECT_FALSE(contains_symbol(b.pool, k, k));
}

TEST_F(LeanSumFixture, IndefiniteSums) {
  // Σ k: G = k²/2 − k/2.
  const ExprId g_k = b.sum({b.prod({b.rat(1, 2), b.pw(k, b.num(2))}), b.prod({b.rat(-1, 2), k})});
  antidifferences[k] = g_k;
  const std::string s = cert(k);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(LEAN_HEADER_SUM.size(), 131u);
  const std::string G = "(((1 / 2 : ℝ) * ((t : ℝ)) ^ (2 : ℕ)) + ((-1 / 2 : ℝ) * (t : ℝ)))";
  const std::string fg = "(fun t : ℕ => " + G + ")";
  EXPECT_EQ(s, std::string(LEAN_HEADER_SUM) + "-- Gosper antidifference: G(k+1) − G(k) = F(k)\n" +
                   "example (k : ℕ) :\n    " + fg + " (k + 1) - " + fg + " k = (k : ℝ) := by\n  simp\n  ring\n\n" +
                   "-- The difference telescopes on Finset.range.\n" + "example (n : ℕ) :\n    ∑ k ∈ range n, (k : ℝ) = " +
                   fg + " n - " + fg + " 0 := by\n" + "  let G : ℕ → ℝ := fun t => " + G + "\n" +
                   "  have hΔ : ∀ k : ℕ, G (k + 1) - G k = (k : ℝ) := by\n    intro k\n    simp [G]\n    ring\n" +
                   "  calc\n    ∑ k ∈ range n, (k : ℝ)\n" +
                   "        = ∑ k ∈ range n, (G (k + 1) - G k) := sum_congr rfl fun k _ => (hΔ k).symm\n" +
                   "    _ = G n - G 0 := sum_range_sub G n\n" + "    _ = " + fg + " n - " + fg + " 0 := by simp [G]\n");
  // Σ 2^k: geometric.
  const ExprId two_k = b.pw(b.num(2), k);
  antidifferences[two_k] = two_k;
  const std::string geo = cert(two_k);
  // The difference is 2^(k+1) - 2^k, and pow_succ is needed to split the first power before ring
  // can finish.
  EXPECT_TRUE(geo.find("  simp\n  try rw [pow_succ]\n  ring\n") != std::string::npos);
  EXPECT_TRUE(geo.find("    intro k\n    simp [G, pow_succ]\n    ring\n") != std::string::npos);
  // Σ 1/(k(k+1)) has a denominator: refused without bounds.
  const ExprId recip = inv(b.prod({k, b.sum({k, b.num(1)})}));
  // -1/(k+1) + 1/k = 1/(k(k+1)), so the table entry is right. The refusal comes from the range,
  // which starts at k = 0 where the denominator vanishes.
  antidifferences[recip] = b.prod({b.num(-1), inv(k)});
  EXPECT_EQ(cert(recip), "");
  // A constant summand binds "_k".
  antidifferences[b.num(5)] = b.prod({b.num(5), k});
  EXPECT_TRUE(cert(b.num(5)).find("∑ _k ∈ range n, (5 : ℝ)") != std::string::npos);
  // Refused at once: another symbol, a function; and a failing engine.
  EXPECT_EQ(cert(b.prod({b.sym("a"), k})), "");
  EXPECT_EQ(cert(fn("sin", k)), "");
  // k³ is printable but has no table entry, so this is the case of an engine without an answer.
  EXPECT_EQ(cert(b.pw(k, b.num(3))), "");
  // Without registered engines no sum has a certificate.
  EXPECT_EQ(lean_sum_certificate(b.pool, k, k, SumBounds{}, LeanSummation{}), "");
}

TEST_F(LeanSumFixture, DefiniteSums) {
  const ExprId g_k = b.sum({b.prod({b.rat(1, 2), b.pw(k, b.num(2))}), b.prod({b.rat(-1, 2), k})});
  antidifferences[k] = g_k;
  const ExprId zero = b.num(0), one = b.num(1);
  // For n = 3 this gives 9/2 + 3/2 = 6, which matches G(4) - G(0) = 6 - 0 for the sum 0 + 1 + 2 +
  // 3.
  closed_forms[{k, zero, n}] = b.sum({b.prod({b.rat(1, 2), b.pw(n, b.num(2))}), b.prod({b.rat(1, 2), n})});
  std::string s = cert(k, std::make_pair(zero, n));
  ASSERT_FALSE(s.empty());
  EXPECT_TRUE(lean_has_line(s, "example (n : ℕ) :"));
  EXPECT_TRUE(s.find("∑ k ∈ Icc (0 : ℕ) n, (k : ℝ) = (((1 / 2 : ℝ) * ((n : ℝ)) ^ (2 : ℕ)) + ((1 / 2 : ℝ) * (n : ℝ))) := by") !=
              std::string::npos) << s;
  EXPECT_TRUE(lean_has_line(s, "  have htel : ∑ k ∈ Icc (0 : ℕ) n, (G (k + 1) - G k) = G (n + 1) - G 0 := by"));
  EXPECT_TRUE(lean_has_line(s, "    exact sum_range_sub G ((n + 1))"));
  EXPECT_TRUE(lean_has_line(s, "-- Σ_{k=0..n} F(k) = G(hi+1) − G(lo)  (Gosper antidifference; Finset.sum telescope)"));
  EXPECT_TRUE(s.ends_with("        try norm_num\n"));
  // 3..10.
  const ExprId three = b.num(3), ten = b.num(10);
  // G(11) - G(3) = 55 - 3 = 52.
  closed_forms[{k, three, ten}] = b.num(52);
  s = cert(k, std::make_pair(three, ten));
  EXPECT_TRUE(lean_has_line(s, "example :"));
  EXPECT_TRUE(s.find("Icc (3 : ℕ) 10") != std::string::npos);
  EXPECT_TRUE(s.find("G 11 - G 3") != std::string::npos);
  // The library lemma starts at 0, so the sum is shifted by 3 and runs over 10 - 3 + 1 = 8 terms.
  EXPECT_TRUE(lean_has_line(s, "    convert sum_range_sub (fun i => G (3 + i)) 8 using 1"));
  // Denominators need lo >= 1.
  const ExprId recip = inv(b.prod({k, b.sum({k, b.num(1)})}));
  antidifferences[recip] = b.prod({b.num(-1), inv(k)});
  closed_forms[{recip, one, n}] = b.sum({one, b.prod({b.num(-1), inv(b.sum({n, one}))})});
  // The closed form is filled in so that the refusal below is caused by the lower bound 0, not by
  // a missing table entry.
  closed_forms[{recip, zero, n}] = one;
  s = cert(recip, std::make_pair(one, n));
  ASSERT_FALSE(s.empty());
  // The difference identity is claimed only for k in the range, because the proof has to derive k
  // ≠ 0 from the lower bound 1.
  EXPECT_TRUE(s.find("have hΔ : ∀ k ∈ Icc (1 : ℕ) n, G (k + 1) - G k = ") != std::string::npos);
  EXPECT_TRUE(s.find("    intro k hk\n    have hk0 : k ≠ 0 := by\n") != std::string::npos);
  EXPECT_TRUE(s.find("sum_congr rfl fun k hk => (hΔ k hk).symm") != std::string::npos);
  EXPECT_EQ(cert(recip, std::make_pair(zero, n)), "");
  // Bounds that are refused.
  closed_forms[{k, b.num(2), n}] = n;
  EXPECT_EQ(cert(k, std::make_pair(b.num(2), n)), "");
  closed_forms[{k, b.num(5), three}] = zero;
  EXPECT_EQ(cert(k, std::make_pair(b.num(5), three)), "");
  // None of these upper bounds is a natural number or a plain index symbol: a constant, an
  // infinite sum, a negative number and a fraction.
  for (ExprId bad : {b.sym("pi"), b.sum({n, pos_infinity(b.pool)}), b.num(-1), b.rat(1, 2)}) {
    closed_forms[{k, zero, bad}] = zero;
    EXPECT_EQ(cert(k, std::make_pair(zero, bad)), "");
  }
}

TEST_F(LeanSumFixture, FactorialProducts) {
  const ExprId one = b.num(1);
  // The factor and the index are both k: only the product of the bare index starting at 1 is a
  // factorial.
  const std::string s = lean_factorial_product_certificate(b.pool, k, k, one, n);
  EXPECT_EQ(s, std::string(LEAN_HEADER_SUM) +
                   "-- ∏_{k=1}^{n} k = n!  (Mathlib Finset.prod_Ico_id_eq_factorial)\n"
                   "example (n : ℕ) : ∏ k ∈ Icc (1 : ℕ) n, k = Nat.factorial n := by\n"
                   "  rw [← Nat.Ico_succ_right]\n"
                   "  exact prod_Ico_id_eq_factorial n\n");
  EXPECT_TRUE(lean_factorial_product_certificate(b.pool, k, k, one, b.num(5))
                  .find("example : ∏ k ∈ Icc (1 : ℕ) 5, k = Nat.factorial 5 := by") != std::string::npos);
  // The accepted call is changed in one place at a time: the lower bound, the factor or the upper
  // bound. Even n + 1 is refused as an upper bound.
  for (auto [f, lo, hi] : {std::tuple{k, b.num(2), n}, std::tuple{k, b.num(0), n}, std::tuple{k, one, b.num(0)},
                           std::tuple{b.prod({b.num(2), k}), one, n}, std::tuple{k, one, pos_infinity(b.pool)},
                           std::tuple{k, one, b.sym("pi")}, std::tuple{k, one, b.sum({n, one})}})
    EXPECT_EQ(lean_factorial_product_certificate(b.pool, f, k, lo, hi), "");
}

// ---------------------------------------------------------------- limits

TEST_F(LeanFixture, LimitCertificates) {
  const ExprId sinc = b.prod({fn("sin", x), inv(x)});
  // The call takes no limit point. The generator works it out from the shape: 0 for sin x / x, and
  // infinity for the forms further down.
  const std::string s = lean_limit_certificate(b.pool, sinc, x, b.num(1));
  EXPECT_TRUE(lean_has_line(s, "-- Filter.Tendsto certificate: lim_{x→0} f(x) = (1 : ℝ)"));
  EXPECT_TRUE(lean_has_line(s, "example : Filter.Tendsto (fun (x : ℝ) => (Real.sin ((x : ℝ)) * ((x : ℝ))⁻¹)) (nhdsWithin "
                               "(0 : ℝ) ({0} : Set ℝ)ᶜ) (nhds (1 : ℝ)) :="));
  EXPECT_TRUE(s.ends_with("    simp [slope, sin_zero, sub_zero, smul_eq_mul, mul_comm]\n"));
  // The claimed value must agree with the known limit 1, otherwise nothing is written.
  EXPECT_EQ(lean_limit_certificate(b.pool, sinc, x, b.num(0)), "");
  // (1 + 2/x)^x -> e^2.
  const ExprId ci = b.pw(b.sum({b.num(1), b.prod({b.num(2), inv(x)})}), x);
  const std::string e2 = lean_limit_certificate(b.pool, ci, x, fn("exp", b.num(2)));
  // The constant 2 is taken from the base 1 + 2/x and must reappear in the claimed e^2; e^3 is
  // rejected just below.
  EXPECT_TRUE(e2.find("tendsto_one_plus_div_rpow_exp (2 : ℝ)") != std::string::npos);
  EXPECT_TRUE(e2.find("(nhds (Real.exp ((2 : ℝ))))") != std::string::npos);
  EXPECT_EQ(lean_limit_certificate(b.pool, ci, x, fn("exp", b.num(3))), "");
  const ExprId emx = fn("exp", b.prod({b.num(-1), x}));
  const std::string d = lean_limit_certificate(b.pool, emx, x, b.num(0));
  EXPECT_TRUE(d.find("tendsto_exp_neg_atTop_nhds_zero") != std::string::npos);
  EXPECT_TRUE(d.find("(nhds (0 : ℝ))") != std::string::npos);
  EXPECT_TRUE(d.find("Real.exp ((-(x : ℝ)))") != std::string::npos);
  EXPECT_TRUE(lean_limit_certificate(b.pool, b.prod({b.pw(x, b.num(3)), emx}), x, b.num(0))
                  .find("tendsto_pow_mul_exp_neg_atTop_nhds_zero 3") != std::string::npos);
  // The limit is 0 here too, but degree 65 is not accepted, whereas degree 3 is.
  EXPECT_EQ(lean_limit_certificate(b.pool, b.prod({b.pw(x, b.num(65)), emx}), x, b.num(0)), "");
  const ExprId inf = pos_infinity(b.pool);
  const std::string id = lean_limit_certificate(b.pool, x, x, inf);
  EXPECT_TRUE(lean_has_line(id, "-- Filter.Tendsto certificate: lim_{x→+∞} f(x) = +∞"));
  EXPECT_TRUE(id.find(") Filter.atTop Filter.atTop :=\n  tendsto_id\n") != std::string::npos);
  // The lemma needs an exponent other than 0, so 4 is presented as the successor of 3.
  EXPECT_TRUE(lean_limit_certificate(b.pool, b.pw(x, b.num(4)), x, inf).find("tendsto_pow_atTop (Nat.succ_ne_zero 3)") !=
              std::string::npos);
  EXPECT_TRUE(lean_limit_certificate(b.pool, inv(x), x, b.num(0)).find("tendsto_inv_atTop_zero") != std::string::npos);
  // 1/x tends to 0 at infinity, so a claim of +∞ matches no known form.
  EXPECT_EQ(lean_limit_certificate(b.pool, inv(x), x, inf), "");
  EXPECT_TRUE(lean_limit_certificate(b.pool, fn("exp", x), x, inf).find("tendsto_exp_atTop") != std::string::npos);
  // Another variable name: the binder follows it, the label does not.
  const std::string t = lean_limit_certificate(b.pool, b.prod({fn("sin", y), inv(y)}), y, b.num(1));
  EXPECT_TRUE(t.find("lim_{x→0}") != std::string::npos);
  EXPECT_TRUE(t.find("(fun (y : ℝ) =>") != std::string::npos);
}

// ---------------------------------------------------------------- choosing the certificate

TEST_F(LeanSumFixture, CertificateChoiceAndReasons) {
  const LeanSimplifiedDerivatives hooks;
  const ExprId sx = fn("sin", x), cx = fn("cos", x);
  const std::vector<RewriteStep> log{step("add_zero", b.sum({x, b.num(0)}), x)};
  CertificateSources none;
  EXPECT_TRUE(result_certificate(b.pool, log, x, std::nullopt, none)->find("by simp [add_zero]") != std::string::npos);
  // With an empty log there is no certificate, but the text function still returns the file that
  // states the value equals itself.
  EXPECT_FALSE(result_certificate(b.pool, {}, x, std::nullopt, none));
  EXPECT_TRUE(result_lean_text(b.pool, {}, x, std::nullopt, none).find("-- No rewrite steps recorded.") != std::string::npos);
  // Without any source the flag alone decides between the two reasons.
  EXPECT_EQ(certificate_withheld_reason(none, true), "withheld_no_derivation");
  EXPECT_EQ(certificate_withheld_reason(none, false), "withheld_uncertifiable_step");

  // An antiderivative source decides even when a limit source is present too.
  CertificateSources both;
  both.antiderivative = std::array<ExprId, 2>{cx, x};
  both.tendsto = std::array<ExprId, 3>{x, x, b.num(0)};
  EXPECT_TRUE(result_certificate(b.pool, {}, sx, std::nullopt, both)->find("-- ∫ Real.cos") != std::string::npos);
  // The reason is looked up in a different order from the certificate: with both sources present
  // it names the limit, although the antiderivative was used above.
  EXPECT_EQ(certificate_withheld_reason(both, true), "withheld_tendsto_shape");
  CertificateSources bad_integral;
  bad_integral.antiderivative = std::array<ExprId, 2>{fn("tan", x), x};
  // The log holds a provable step, yet it is not used as a fallback: once a source is present, its
  // failure is final.
  EXPECT_FALSE(result_certificate(b.pool, log, fn("log", x), std::nullopt, bad_integral));
  EXPECT_EQ(result_lean_text(b.pool, log, fn("log", x), std::nullopt, bad_integral), "");
  EXPECT_EQ(certificate_withheld_reason(bad_integral, false), "withheld_integration_shape");
  CertificateSources product;
  product.product = std::array<ExprId, 4>{k, k, b.num(1), n};
  EXPECT_TRUE(result_certificate(b.pool, {}, n, std::nullopt, product));
  EXPECT_EQ(certificate_withheld_reason(product, true), "withheld_product_shape");
  CertificateSources sum;
  sum.gosper = GosperCertificateSource{k, k, {}};
  EXPECT_FALSE(result_certificate(b.pool, {}, n, std::nullopt, sum));  // no engines registered
  EXPECT_EQ(certificate_withheld_reason(sum, true), "withheld_gosper_shape");

  // Blocking steps: those the rule table refuses, in derivative mode with the variable.
  const std::vector<RewriteStep> mixed{step("diff_sin", sx, cx), step("chain_rule", sx, cx), step("int_cos", x, x),
                                       step("mul_one", b.prod({x, b.num(1)}), x)};
  // The indices count from 0. chain_rule blocks only when a variable puts the log in derivative
  // mode; int_cos blocks in both modes.
  EXPECT_EQ(lean_blocking_steps(b.pool, mixed, x), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(lean_blocking_steps(b.pool, mixed, std::nullopt), (std::vector<std::size_t>{2}));
}

TEST_F(LeanFixture, PrinterStopsUnderItsBudget) {
  // 2^30 tree positions: the printer stops at a check, parks the error and writes "sorry".
  ExprId e = x;
  // Each round uses e twice, so the tree doubles while the pool gains only a few shared nodes. The
  // cost lies in the printing, not in the building.
  for (int i = 0; i < 30; ++i) e = b.sum({e, b.prod({e, y})});
  pending_budget_error_slot().reset();
  budget_push(Budget{.max_steps = 3});
  // The whole result is "sorry", with no partly printed term, so a stopped run is treated like any
  // other term that cannot be printed.
  EXPECT_EQ(term(e), "sorry");
  budget_pop();
  EXPECT_TRUE(take_pending_budget_error().has_value());
}

}  // namespace talvoro::lean_test
