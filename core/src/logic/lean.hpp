// Lean 4 export: the term printer, certificates of derivations, antiderivatives, definite
// integrals, sums, factorial products and classical limits.
//
// A certificate is all or nothing: an exporter that cannot prove every step, or whose text
// would contain "sorry" or "admit" anywhere, gives the empty text, which callers read as "no
// certificate". The exporters report no error of their own, and the errors of the engines they
// rerun (differentiation, simplification, summation) are discarded.
//
// Names reach the text only when they are Lean identifiers and not Lean keywords: any other
// symbol, function or binder name is written "sorry", which withholds the certificate, so a
// name can never add text of its own to a file.
//
// The printers poll cancellation, tick the thread's budget and count their output against the
// memory limits; a stop parks the check's error on the thread (pending_budget_error_slot) and
// the printer writes "sorry", so the certificate is withheld and the binding raises the parked
// error. Expressions deeper than kLeanMaxDepth levels are written "sorry" (the printers recurse
// once per level).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint32_t kLeanMaxDepth = 2048;

// ---------------------------------------------------------------- names and terms

// A non-empty name whose first character is alphabetic (Unicode Alphabetic) or "_" and whose
// every character is alphabetic, numeric (Nd, Nl, No) or "_"; malformed UTF-8 is none.
bool is_lean_identifier(std::string_view name) noexcept;
// The name when it is a Lean identifier and not a keyword or reserved token of Lean or of the
// certificates' notation; "sorry" otherwise.
std::string lean_name(std::string_view name);

// The Lean term of a node over ℝ (natural-number exponents in ℕ), fully parenthesised; what
// Lean cannot express is "sorry". `fold_negation` writes -1 * a as -(a).
std::string lean_term(const ExprPool& pool, ExprId id, bool fold_negation = false);
// "(0 : ℝ)" when node a is the Integer 0, "(1 : ℝ)" when it is the Integer 1, else the term of b.
std::string lean_zero_one_or_term(const ExprPool& pool, ExprId a, ExprId b);
// The decimal literal of a finite MPFR value, with MPFR's own digit count for its precision.
std::string lean_float_text(const BigFloat& value);
// Whether "sorry" or "admit" occurs in the text.
bool mentions_sorry_or_admit(std::string_view text) noexcept;

// ---------------------------------------------------------------- derivation logs

extern const std::string_view LEAN_HEADER_DERIV;
extern const std::string_view LEAN_HEADER_BASIC;

struct LeanStepProof {
  std::optional<std::string> binders;  // written between "example" and ":"
  std::optional<std::string> proof;    // the tactic; absent: the step cannot be certified
};

// The certificate of a derivation: one example per step, each with its proof; the empty text
// when a step cannot be proved. An empty log gives the "No rewrite steps recorded." file.
std::string lean_from_derivation(std::span<const RewriteStep> steps, ExprId value, bool diff_mode, ExprId var,
                                 const ExprPool& pool);
bool lean_rule_supported(const RewriteStep& step, bool diff_mode, ExprId var, const ExprPool& pool);
bool is_derivative_rule(std::string_view rule) noexcept;
std::string lean_step_example(const RewriteStep& step, const ExprPool& pool, bool diff_mode, ExprId var);
std::string lean_derivative_statement(ExprId before, ExprId after, ExprId var, const ExprPool& pool);
void append_side_condition_comment(std::string& text, std::span<const SideCondition> conditions, const ExprPool& pool);

// The tactic of a rewrite step (an equation of its before and after) and of a differentiation
// step (deriv of before equals after, with respect to var).
LeanStepProof rewrite_step_proof(const RewriteStep& step, const ExprPool& pool);
LeanStepProof derivative_step_proof(const RewriteStep& step, ExprId var, const ExprPool& pool);
std::optional<std::string> derivative_tactic_by_rule(std::string_view rule);
LeanStepProof smooth_term_derivative_proof(ExprId expr, ExprId var, const ExprPool& pool);
// The HasDerivAt proof text of a linear expression in var (var itself, c·var, var + c, …).
std::optional<std::string> linear_deriv_proof(ExprId u, ExprId var, const ExprPool& pool);

// ---------------------------------------------------------------- integrals

// ∫ f dx = F certified by the derivative relation deriv F = f; f is simplified first and must
// come out as the very node that differentiating F gives.
std::string lean_integral_certificate(const ExprPool& pool, ExprId antiderivative, ExprId integrand, ExprId var);
bool antiderivative_shape_ok(const ExprPool& pool, ExprId node, ExprId var, bool in_product);

// An antiderivative of a small family of integrands with the proofs the second fundamental
// theorem needs.
struct LeanAntiderivative {
  std::string deriv_proof;                                  // HasDerivAt (fun x => F x) (f x) x
  std::function<std::string(std::string_view)> antiderivative_at;  // F at a Lean term
  std::string integrable_proof;                             // IntervalIntegrable f volume _ _
};
std::optional<LeanAntiderivative> lean_antiderivative(const ExprPool& pool, ExprId f, ExprId var, std::string_view name);

// ∫ f over [a, b] = F(b) − F(a) by the second fundamental theorem.
std::string lean_definite_integral_certificate(const ExprPool& pool, ExprId f, ExprId var, ExprId a, ExprId b);
// Whether the infinity symbol occurs strictly below the node.
bool contains_infinity(const ExprPool& pool, ExprId node);

// ---------------------------------------------------------------- sums and products

// The real-valued Lean term of an expression over the index v (written "(name : ℝ)"), with
// exponents in v kept natural-number expressions; nothing when it cannot be written.
std::optional<std::string> lean_cast_term(const ExprPool& pool, ExprId node, ExprId v, std::string_view name);
std::optional<std::string> render_infix_node(const ExprPool& pool, ExprId node, ExprId v, std::string_view name);
// Whether v occurs strictly below the node (through every kind of node).
bool contains_symbol(const ExprPool& pool, ExprId node, ExprId v);

extern const std::string_view LEAN_HEADER_SUM;

// The bounds of a sum result: indefinite, or definite over lo..hi.
struct SumBounds {
  bool definite = false;
  ExprId lo = 0;
  ExprId hi = 0;
};

// The summation engines a sum certificate reruns: Gosper's antidifference G of a summand
// (G(k + 1) − G(k) = F(k)) and the closed form of a definite sum over lo..hi; nothing on failure.
struct LeanSummation {
  std::function<std::optional<ExprId>(const ExprPool&, ExprId summand, ExprId index)> indefinite;
  std::function<std::optional<ExprId>(const ExprPool&, ExprId summand, ExprId index, ExprId lo, ExprId hi)> definite;
};
// The engines registered by the summation area at start-up; empty ones until then (no sum has a
// certificate without them).
void set_lean_summation(LeanSummation engines);
LeanSummation lean_summation();

std::string lean_sum_certificate(const ExprPool& pool, ExprId summand, ExprId index, const SumBounds& bounds,
                                 const LeanSummation& engines);
std::string lean_factorial_product_certificate(const ExprPool& pool, ExprId factor, ExprId index, ExprId lower,
                                               ExprId upper);

// ---------------------------------------------------------------- limits

// lim g = L as a Filter.Tendsto statement when (g, L) is one of the classical limits of the table.
std::string lean_limit_certificate(const ExprPool& pool, ExprId g, ExprId var, ExprId limit);

}  // namespace talvoro
