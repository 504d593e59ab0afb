// The Lean 4 term printers of antiderivatives that the proof export uses to state F(b) − F(a):
// each prints F applied to an argument text. Leaves print one elementary antiderivative;
// composites combine owned inner printers for constant multiples and sums; the chain-rule
// printer substitutes the argument for the variable inside the inner term's Lean text.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "kernel/number.hpp"

namespace talvoro {

class AntiderivativePrinter {
 public:
  struct Sin {};
  struct NegCos {};
  struct Exp {};
  struct Arctan {};
  // x^n / n with k = n + 1 given exactly (an exponent 2^63 − 1 gives k = 2^63).
  struct PowerQuotient {
    BigInt k;
  };
  struct ConstTimes {
    std::string c;
    std::unique_ptr<AntiderivativePrinter> g;
  };
  struct TimesConst {
    std::unique_ptr<AntiderivativePrinter> g;
    std::string c;
  };
  struct Sum {
    std::unique_ptr<AntiderivativePrinter> l, r;
  };
  struct ChainRule {
    std::string inner_text, var_name, outer_name, slope_text;
    bool slope_is_one = false;
  };
  using Kind = std::variant<Sin, NegCos, Exp, Arctan, PowerQuotient, ConstTimes, TimesConst, Sum, ChainRule>;

  explicit AntiderivativePrinter(Kind k) : k_(std::move(k)) {}

  static std::unique_ptr<AntiderivativePrinter> print_sin();
  static std::unique_ptr<AntiderivativePrinter> print_neg_cos();
  static std::unique_ptr<AntiderivativePrinter> print_exp();
  static std::unique_ptr<AntiderivativePrinter> print_arctan();
  static std::unique_ptr<AntiderivativePrinter> print_power_quotient(BigInt k);
  static std::unique_ptr<AntiderivativePrinter> print_const_times(std::string c, std::unique_ptr<AntiderivativePrinter> g);
  static std::unique_ptr<AntiderivativePrinter> print_times_const(std::unique_ptr<AntiderivativePrinter> g, std::string c);
  static std::unique_ptr<AntiderivativePrinter> print_sum(std::unique_ptr<AntiderivativePrinter> l,
                                                         std::unique_ptr<AntiderivativePrinter> r);
  static std::unique_ptr<AntiderivativePrinter> print_chain_rule(std::string inner_text, std::string var_name,
                                                                std::string outer_name, std::string slope_text,
                                                                bool slope_is_one);

  std::string operator()(const std::string& t) const;

 private:
  Kind k_;
};

// The consuming call: the text of the printer at t, the printer released afterwards.
std::string print_and_release(std::unique_ptr<AntiderivativePrinter> p, const std::string& t);

}  // namespace talvoro
