/*
 * Keeps one constant table of rules and builds from it the ordered lists that the engine tries at
 * each node. A list holds pointers into the table, so copying a list is cheap and its entries stay
 * valid for the whole process. The first 17 rows are selected by position, later ones by name.
 */
#include "simplify/rules.hpp"

#include <array>

#include "kernel/fatal.hpp"
#include "simplify/rule_fns.hpp"

namespace talvoro {

// The table is indexed by the numeric value of NodeKind and so depends on the order Symbol,
// Integer, Rational, Float, Add, Mul, Pow, Func. Reordering that enum without this table would
// send rules to the wrong nodes; values from 8 up share kOther.
NodeKindMask node_kind_bit(NodeKind kind) noexcept {
  static constexpr std::array<NodeKindMask, 8> kBits = {0x80, 0x10, 0x20, 0x40, 0x01, 0x02, 0x04, 0x08};
  const auto k = static_cast<std::size_t>(kind);
  return k < kBits.size() ? kBits[k] : kinds::kOther;
}

namespace {

using namespace kinds;

// Every built-in rule, one constant object each.
const BuiltinRule kRules[] = {
    {"flatten_mul", kMul, simp::flatten_mul},
    {"flatten_add", kAdd, simp::flatten_add},
    {"mul_zero", kMul, simp::mul_zero},
    {"add_zero", kAdd, simp::add_zero},
    {"mul_one", kMul, simp::mul_one},
    {"pow_zero", kPow, simp::pow_zero},
    {"pow_one", kPow, simp::pow_one},
    {"const_fold", 0x002F, simp::const_fold},
    {"primitive_simplify", kFunc, simp::primitive_simplify},
    {"sqrt_integer", kFunc, simp::sqrt_integer},
    {"collect_add_terms", kAdd, simp::collect_add_terms},
    {"collect_mul_factors", kMul, simp::collect_mul_factors},
    {"canonical_order", kAdd | kMul, simp::canonical_order},
    {"distribute_neg_over_add", kMul, simp::distribute_neg_over_add},
    {"sqrt_of_even_power", kPow | kFunc, simp::sqrt_of_even_power},
    {"expand_pow", kPow, simp::expand_pow},
    {"expand_mul", kMul, simp::expand_mul},
    {"exp_pow", kPow, simp::exp_pow},
    {"collect_exp", kMul, simp::collect_exp},
    {"log_of_exp", kAll, simp::log_of_exp},
    {"product_of_exps", kMul, simp::product_of_exps},
    {"pow_of_exp", kPow, simp::pow_of_exp},
    {"sin_neg", kAll, simp::sin_neg},
    {"cos_neg", kAll, simp::cos_neg},
    {"tan_expand", kAll, simp::tan_expand},
    {"sin_sq_plus_cos_sq", kAll, simp::sin_sq_plus_cos_sq},
    {"cosh_sq_minus_sinh_sq", kAll, simp::cosh_sq_minus_sinh_sq},
    {"sin_double_angle", kAll, simp::sin_double_angle},
    {"cos_double_angle", kAll, simp::cos_double_angle},
    {"sin_angle_sub", kAll, simp::sin_angle_sub},
    {"cos_angle_sub", kAll, simp::cos_angle_sub},
    {"pythagorean_multi_angle", kAll, simp::pythagorean_multi_angle},
    {"pauli_algebra", kAll, simp::pauli_algebra},
    {"clifford_orthogonal", kAll, simp::clifford_orthogonal},
};

}  // namespace

// A linear search by exact name; the returned reference points into the constant table and needs
// no owner.
const Rule& builtin_rule(std::string_view name) {
  for (const BuiltinRule& r : kRules)
    if (r.name() == name) return r;
  fatal("unknown simplifier rule");
}

RuleList default_rules(const SimplifyConfig& config) {
  RuleList list;
  list.reserve(17);
  // Rows 0 to 14 are the default list in the order they are tried, and rows 15 and 16 are the
  // expansion rules. Inserting or moving a row among these 17 changes what is selected here.
  for (std::size_t i = 0; i < 15; ++i) list.push_back(&kRules[i]);
  if (config.expand) {
    list.push_back(&kRules[15]);
    list.push_back(&kRules[16]);
  }
  return list;
}

RuleList gruntz_rules() {
  // The default settings leave expansion off, so the list is the 15 base rules plus the two added
  // below.
  RuleList list = default_rules(SimplifyConfig{});
  list.push_back(&builtin_rule("exp_pow"));
  list.push_back(&builtin_rule("collect_exp"));
  return list;
}

}  // namespace talvoro
