/*
 * Assembles lists of built-in rules and runs an expression through them with run_rules. A list is
 * either a fixed set of names or the default list with a few rules appended at its end. The
 * entries that run a list hold it in a function-local static, built on the first call and reused
 * afterwards, so nothing that varies between calls may go into it. Such input, like the caller's
 * facts, travels in the SimplifyConfig made for each run.
 */
#include "simplify/rulesets.hpp"

#include <initializer_list>
#include <string_view>

#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// Keeps addresses, not copies, so the rules that builtin_rule returns must live as long as the
// static lists made from them.
RuleList named(std::initializer_list<std::string_view> names) {
  RuleList list;
  list.reserve(names.size());
  for (std::string_view n : names) list.push_back(&builtin_rule(n));
  return list;
}

SimplifyConfig plain() { return SimplifyConfig{{}, 100, false}; }

}  // namespace

RuleList trig_rules() {
  return named({"flatten_mul", "flatten_add", "sin_neg", "cos_neg", "tan_expand", "sin_sq_plus_cos_sq",
                "cosh_sq_minus_sinh_sq", "sin_double_angle", "cos_double_angle", "sin_angle_sub", "cos_angle_sub"});
}

RuleList trig_normal_form_rules() {
  // The configuration repeats the one simplify_trig_normal_form passes to run_rules; change both
  // together, or the list is chosen for other settings than the run uses.
  RuleList list = default_rules(SimplifyConfig{{}, 100, true});
  for (const Rule* r : named({"sin_neg", "cos_neg", "sin_sq_plus_cos_sq", "pythagorean_multi_angle"})) list.push_back(r);
  return list;
}

RuleList log_exp_rules() { return named({"log_of_exp", "product_of_exps", "pow_of_exp", "collect_add_terms"}); }
RuleList pauli_rules() { return named({"pauli_algebra"}); }
RuleList clifford_orthogonal_rules() { return named({"clifford_orthogonal"}); }

SimplifyResult simplify_trig(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = trig_rules();
  return run_rules(expr, pool, kRules, plain());
}

SimplifyResult simplify_trig_normal_form(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = trig_normal_form_rules();
  return run_rules(expr, pool, kRules, SimplifyConfig{{}, 100, true});
}

SimplifyResult simplify_log_exp(ExprId expr, const ExprPool& pool, std::vector<Fact> facts) {
  static const RuleList kRules = log_exp_rules();
  return run_rules(expr, pool, kRules, SimplifyConfig{std::move(facts), 100, false});
}

SimplifyResult simplify_pauli(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = [] {
    RuleList l = default_rules(plain());
    for (const Rule* r : pauli_rules()) l.push_back(r);
    return l;
  }();
  return run_rules(expr, pool, kRules, plain());
}

SimplifyResult simplify_clifford_orthogonal(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = [] {
    RuleList l = default_rules(plain());
    for (const Rule* r : clifford_orthogonal_rules()) l.push_back(r);
    return l;
  }();
  return run_rules(expr, pool, kRules, plain());
}

}  // namespace talvoro
