/*
 * Builds small trees of printers and turns a tree into Lean text for a given argument. The
 * factories move their inputs into one node each, so a composite owns its inner printers and the
 * tree is freed from its root. Printing walks the tree recursively, hands the same argument text
 * to each inner printer and leaves the tree unchanged, so one printer can be applied to several
 * arguments in turn.
 */
#include "integrate/lean_printers.hpp"

#include <fmt/format.h>

namespace talvoro {

std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_sin() { return std::make_unique<AntiderivativePrinter>(Sin{}); }
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_neg_cos() {
  return std::make_unique<AntiderivativePrinter>(NegCos{});
}
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_exp() { return std::make_unique<AntiderivativePrinter>(Exp{}); }
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_arctan() {
  return std::make_unique<AntiderivativePrinter>(Arctan{});
}
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_power_quotient(BigInt k) {
  // The caller passes the exponent already raised by one; it serves as both the power and the
  // divisor, so zero would print a division by zero.
  return std::make_unique<AntiderivativePrinter>(PowerQuotient{std::move(k)});
}
// The inner printer must not be null, since printing dereferences it unchecked; the same holds for
// the other composites.
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_const_times(std::string c,
                                                                               std::unique_ptr<AntiderivativePrinter> g) {
  return std::make_unique<AntiderivativePrinter>(ConstTimes{std::move(c), std::move(g)});
}
// A separate form from print_const_times because c * g and g * c are different terms in Lean, and
// the text has to keep the side on which the constant stood.
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_times_const(std::unique_ptr<AntiderivativePrinter> g,
                                                                               std::string c) {
  return std::make_unique<AntiderivativePrinter>(TimesConst{std::move(g), std::move(c)});
}
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_sum(std::unique_ptr<AntiderivativePrinter> l,
                                                                       std::unique_ptr<AntiderivativePrinter> r) {
  return std::make_unique<AntiderivativePrinter>(Sum{std::move(l), std::move(r)});
}
// The flag slope_is_one is taken as given and never compared with slope_text, so the caller must
// keep the two consistent.
std::unique_ptr<AntiderivativePrinter> AntiderivativePrinter::print_chain_rule(std::string inner_text, std::string var_name,
                                                                              std::string outer_name,
                                                                              std::string slope_text, bool slope_is_one) {
  return std::make_unique<AntiderivativePrinter>(
      ChainRule{std::move(inner_text), std::move(var_name), std::move(outer_name), std::move(slope_text), slope_is_one});
}

std::string AntiderivativePrinter::operator()(const std::string& t) const {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Arguments are always put in parentheses, so a text such as a + b stays one operand. The
        // leading minus of the cosine form is left bare; the composites below wrap whatever their
        // inner printers return.
        if constexpr (std::is_same_v<T, Sin>) return fmt::format("Real.sin ({})", t);
        else if constexpr (std::is_same_v<T, NegCos>) return fmt::format("-Real.cos ({})", t);
        else if constexpr (std::is_same_v<T, Exp>) return fmt::format("Real.exp ({})", t);
        else if constexpr (std::is_same_v<T, Arctan>) return fmt::format("Real.arctan ({})", t);
        else if constexpr (std::is_same_v<T, PowerQuotient>) {
          const std::string k = v.k.to_decimal();
          // For k = 3 and argument b this gives "(b) ^ (3 : ℕ) / (3)". The ascription makes the
          // exponent a natural number, while the divisor takes its type from the context.
          return fmt::format("({}) ^ ({} : ℕ) / ({})", t, k, k);
        } else if constexpr (std::is_same_v<T, ConstTimes>) {
          return fmt::format("({}) * ({})", v.c, (*v.g)(t));
        } else if constexpr (std::is_same_v<T, TimesConst>) {
          return fmt::format("({}) * ({})", (*v.g)(t), v.c);
        } else if constexpr (std::is_same_v<T, Sum>) {
          return fmt::format("({}) + ({})", (*v.l)(t), (*v.r)(t));
        } else {
          std::string body;
          // When the argument is the variable itself the inner text is already right and keeps its
          // type ascriptions.
          if (t == v.var_name) {
            body = v.inner_text;
          } else {
            // Only the ascribed form is replaced, so inner_text must write each occurrence of the
            // variable that way. With variable x, "2 * (x : ℝ) + 1" at b becomes "2 * (b) + 1"; a
            // bare x would stay.
            const std::string pattern = fmt::format("({} : ℝ)", v.var_name);
            const std::string repl = fmt::format("({})", t);
            std::size_t pos = 0;
            while (pos < v.inner_text.size()) {
              const std::size_t hit = v.inner_text.find(pattern, pos);
              if (hit == std::string::npos) {
                body.append(v.inner_text, pos, std::string::npos);
                break;
              }
              body.append(v.inner_text, pos, hit - pos);
              body += repl;
              // The search resumes behind the match in the source text, so inserted text is not
              // scanned again and an argument that itself contains the pattern cannot cause
              // endless replacement.
              pos = hit + pattern.size();
            }
          }
          if (v.slope_is_one) return fmt::format("{} ({})", v.outer_name, body);
          // Dividing by the slope undoes the factor of the chain rule: outer "Real.sin", body "2 *
          // (b) + 1" and slope "2" give "(Real.sin (2 * (b) + 1)) / (2)".
          return fmt::format("({} ({})) / ({})", v.outer_name, body, v.slope_text);
        }
      },
      k_);
}

// The returned string owns its characters, so it stays valid once the printer is destroyed.
std::string print_and_release(std::unique_ptr<AntiderivativePrinter> p, const std::string& t) { return (*p)(t); }

}  // namespace talvoro
