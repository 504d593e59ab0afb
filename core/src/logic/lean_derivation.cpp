// The Lean certificate of a derivation log: one `example` per rewrite step.
#include <array>

#include <fmt/format.h>

#include "kernel/expr_predicates.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "logic/lean.hpp"
#include "simplify/derivation.hpp"

namespace talvoro {

// lean_from_derivation puts this text first when diff_mode is set, since the steps are then stated
// with deriv and need the calculus lemmas. It must not contain the marker "-- Step 1":
// lean_integral_certificate looks for the first one to place its own comment between these imports
// and the first example.
const std::string_view LEAN_HEADER_DERIV =
    "import Mathlib.Tactic\n"
    "import Mathlib.Analysis.Calculus.Deriv.Basic\n"
    "import Mathlib.Analysis.Calculus.Deriv.Add\n"
    "import Mathlib.Analysis.Calculus.Deriv.Pow\n"
    "import Mathlib.Analysis.Calculus.Deriv.Mul\n"
    "import Mathlib.Analysis.Calculus.Deriv.Inv\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.ArctanDeriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.InverseDeriv\n"
    "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Log.Deriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Sqrt\n"
    "\n"
    "open Real\n"
    "\n";

// The preamble for a log outside diff_mode, whose steps are plain equations between two terms and
// so need no derivative modules.
const std::string_view LEAN_HEADER_BASIC =
    "import Mathlib.Tactic\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Basic\n"
    "import Mathlib.Analysis.SpecialFunctions.Log.Basic\n"
    "import Mathlib.Analysis.SpecialFunctions.Gamma.Basic\n"
    "import Mathlib.Algebra.Order.Group.Abs\n"
    "\n"
    "open Real\n"
    "\n";

namespace {

// Rules whose steps no Lean proof here covers.
constexpr std::array<std::string_view, 10> kLeanRefusedRules = {
    "log_rule",           "residue_theorem",        "basel_zeta_even",    "product_definite",
    "product_definite_zero", "product_definite_empty", "product_indefinite", "gosper_indefinite",
    "gosper_definite_telescope", "fundamental_theorem_of_calculus",
};

// Whether a text may stand inside a line comment: a line break (or any other control
// character) would end the comment and let the rest of the text through as Lean source.
bool lean_comment_safe(std::string_view text) {
  // The scan goes byte by byte. Bytes of multi-byte UTF-8 characters are 0x80 or above and pass
  // the control test, so text such as ℝ is accepted, while a tab (0x09) is refused like a line
  // feed.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0085, U+2028 and U+2029 break lines in some readers.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return false;
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9 in UTF-8; the bound on i + 2 keeps a sequence cut
    // off at the end from being read past the text.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return false;
  }
  return true;
}

}  // namespace

// Chooses the form of a step in diff_mode: a deriv statement when true, a plain equation when
// false. lean_rule_supported and lean_step_example both ask here, so the proof that was checked
// belongs to the statement that gets printed.
bool is_derivative_rule(std::string_view rule) noexcept {
  if (rule.starts_with("diff_")) return true;
  for (std::string_view r : {"sum_rule", "chain_rule", "power_rule", "product_rule", "quotient_rule", "power_rule_n0",
                             "power_rule_n1"})
    if (rule == r) return true;
  return false;
}

// Refused rule names are turned away before a proof is looked for. For the others the proof is
// built and only its presence is kept; lean_step_example builds it again when it prints the step.
bool lean_rule_supported(const RewriteStep& step, bool diff_mode, ExprId var, const ExprPool& pool) {
  if (step.rule.starts_with("int_") || step.rule.starts_with("risch_")) return false;
  for (std::string_view r : kLeanRefusedRules)
    if (step.rule == r) return false;
  // A log in diff_mode can also hold ordinary rewrites; those fall through to the equation proof
  // below.
  if (diff_mode && is_derivative_rule(step.rule)) return derivative_step_proof(step, var, pool).proof.has_value();
  return rewrite_step_proof(step, pool).proof.has_value();
}

std::string lean_derivative_statement(ExprId before, ExprId after, ExprId var, const ExprPool& pool) {
  const std::string n = lean_name(symbol_name_or_x(pool, var));
  // A variable that does not occur in the body is bound with a leading underscore, which Lean
  // reads as deliberately unused: with var x and a constant body the text is "deriv (fun (_x : ℝ)
  // => …) x". The point of evaluation keeps the plain name.
  const bool used = before == var || occurs_in(pool, before, var);
  return fmt::format("deriv (fun ({} : ℝ) => {}) {} = {}", used ? n : "_" + n, lean_term(pool, before), n,
                     lean_term(pool, after));
}

void append_side_condition_comment(std::string& text, std::span<const SideCondition> conditions, const ExprPool& pool) {
  if (conditions.empty()) return;
  std::string comment;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) comment += ", ";
    comment += side_condition_text(pool, conditions[i]);
  }
  // The conditions are shown in the plain display; one that would leave the comment line is
  // not written, and the certificate is withheld instead.
  text += "\n  -- Side conditions: " + (lean_comment_safe(comment) ? comment : std::string("sorry"));
}

// A step without a proof is still printed, with "by sorry" in its place, so the text has the same
// shape either way; the final scan in lean_from_derivation drops a certificate that contains it.
std::string lean_step_example(const RewriteStep& step, const ExprPool& pool, bool diff_mode, ExprId var) {
  std::string text;
  LeanStepProof p;
  if (diff_mode && is_derivative_rule(step.rule)) {
    p = derivative_step_proof(step, var, pool);
    const std::string statement = lean_derivative_statement(step.before, step.after, var, pool);
    const std::string proof = p.proof.value_or("by sorry");
    text = p.binders ? fmt::format("example {} : {} :=\n  {}", *p.binders, statement, proof)
                     : fmt::format("example : {} :=\n  {}", statement, proof);
  } else {
    p = rewrite_step_proof(step, pool);
    const std::string b = lean_term(pool, step.before), a = lean_term(pool, step.after);
    const std::string proof = p.proof.value_or("by sorry");
    text = p.binders ? fmt::format("example {} : {} = {} :=\n  {}", *p.binders, b, a, proof)
                     : fmt::format("example : {} = {} :=\n  {}", b, a, proof);
  }
  append_side_condition_comment(text, step.side_conditions, pool);
  return text;
}

std::string lean_from_derivation(std::span<const RewriteStep> steps, ExprId value, bool diff_mode, ExprId var,
                                 const ExprPool& pool) {
  // Every step is checked before any text is built, so one unsupported step gives the empty text
  // whatever its position in the log.
  for (const RewriteStep& s : steps)
    if (!lean_rule_supported(s, diff_mode, var, pool)) return {};
  std::string text(diff_mode ? LEAN_HEADER_DERIV : LEAN_HEADER_BASIC);
  if (steps.empty()) {
    const std::string v = lean_term(pool, value);
    text += fmt::format("-- No rewrite steps recorded.\nexample : {0} = {0} :=\n  rfl\n", v);
  } else {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Rule names of user rules are the user's text: one that would leave its comment line
      // withholds the certificate.
      const std::string_view rule = steps[i].rule;
      text += fmt::format("-- Step {}: {}\n", i + 1, lean_comment_safe(rule) ? rule : std::string_view("sorry"));
      text += lean_step_example(steps[i], pool, diff_mode, var);
      text += "\n\n";
    }
  }
  // The scan covers the comments too, so a user rule whose name merely contains "admit" withholds
  // the certificate. It also catches what the printers wrote as "sorry" for a bad name, excessive
  // depth or a budget stop.
  if (mentions_sorry_or_admit(text)) return {};
  return text;
}

}  // namespace talvoro
